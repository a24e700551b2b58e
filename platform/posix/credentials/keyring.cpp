#include "credentials/keyring.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "kernel/sanitizer_suppressions.h"

// Under the thread checker, for a program without windows; a program with
// windows has the same list from ui/qt_runtime.cpp, whose definition wins.
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
  return varnel::posix::kUninstrumentedLibraryRaces;
}

namespace varnel::posix::credentials {
namespace {

const SecretSchema* PasswordSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.ostrel.Varnel.Password";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

void Fail(KeyringReply& reply, GError* error) {
  reply.failure = error != nullptr ? error->message : "errore sconosciuto";
  if (error != nullptr) g_error_free(error);
}

// One thread asks the service, so that libsecret's blocking calls never run
// on a caller's thread: the caller waits for its answer at most
// kKeyringPatience, then cancels it and goes on without the keyring.
class KeyringThread {
 public:
  using Work = std::function<void(GCancellable*, KeyringReply&)>;

  KeyringReply Ask(Work work) {
    auto job = std::make_shared<Job>(std::move(work));
    std::unique_lock lock(mutex_);
    if (running_ != nullptr && running_->abandoned) return Failed("il portachiavi non risponde");
    if (!serving_) {
      std::thread([this] { Serve(); }).detach();
      serving_ = true;
    }
    jobs_.push_back(job);
    queued_.notify_one();
    if (ended_.wait_for(lock, kKeyringPatience, [&] { return job->done; })) return std::move(job->reply);
    job->abandoned = true;
    lock.unlock();
    g_cancellable_cancel(job->cancellable);
    return Failed("il portachiavi non ha risposto entro " + std::to_string(kKeyringPatience.count()) + " s");
  }

 private:
  struct Job {
    explicit Job(Work w) : work(std::move(w)) {}
    ~Job() { g_object_unref(cancellable); }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    Work work;
    GCancellable* cancellable = g_cancellable_new();
    bool done = false;
    bool abandoned = false;  // its caller gave up waiting
    KeyringReply reply;
  };

  static KeyringReply Failed(std::string why) {
    KeyringReply reply;
    reply.failure = std::move(why);
    return reply;
  }

  void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_.wait(lock, [this] { return !jobs_.empty(); });
      const std::shared_ptr<Job> job = std::move(jobs_.front());
      jobs_.pop_front();
      if (job->abandoned) continue;  // its caller no longer waits
      running_ = job;
      lock.unlock();
      KeyringReply reply;
      job->work(job->cancellable, reply);
      lock.lock();
      job->reply = std::move(reply);
      job->done = true;
      running_.reset();
      ended_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable ended_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::shared_ptr<Job> running_;
  bool serving_ = false;
};

// Never destroyed: its thread may still be inside a call that hung while the
// program ends.
KeyringThread& Keyring() {
  static KeyringThread* const keyring = new KeyringThread;
  return *keyring;
}

}  // namespace

KeyringReply AskKeyringAnswers() {
  return Keyring().Ask([](GCancellable* cancel, KeyringReply& reply) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancel, &error);
    if (service == nullptr) return Fail(reply, error);
    // The proxy exists whether or not a service owns its name; a ping says
    // whether one answers now (and starts one the bus knows how to start).
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    GVariant* pong = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), g_dbus_proxy_get_object_path(proxy),
        "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel, &error);
    g_object_unref(service);
    if (pong == nullptr) return Fail(reply, error);
    g_variant_unref(pong);
    reply.answered = true;
  });
}

KeyringReply LookUpInKeyring(const std::string& target) {
  return Keyring().Ask([target](GCancellable* cancel, KeyringReply& reply) {
    GError* error = nullptr;
    gchar* found =
        secret_password_lookup_sync(PasswordSchema(), cancel, &error, "target", target.c_str(), nullptr);
    if (error != nullptr) return Fail(reply, error);
    reply.answered = true;
    if (found == nullptr) return;
    reply.password.emplace(found);
    secret_password_free(found);  // zeroes it
  });
}

KeyringReply StoreInKeyring(const std::string& target, const Secret& password) {
  // Shared, not copied with the request: the request may outlive this call.
  auto kept = std::make_shared<const Secret>(password.Copy());
  return Keyring().Ask([target, kept](GCancellable* cancel, KeyringReply& reply) {
    GError* error = nullptr;
    const std::string label = "Password di Varnel per " + target;
    if (!secret_password_store_sync(PasswordSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), kept->c_str(),
                                    cancel, &error, "target", target.c_str(), nullptr))
      return Fail(reply, error);
    reply.answered = true;
  });
}

}  // namespace varnel::posix::credentials
