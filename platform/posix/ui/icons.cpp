/*
 * Gives LoadIconW the program's own icon resources. The id is looked up in the resource script and
 * its file data, and each ICO image is decoded through Qt's image reader into a single QIcon.
 * Handles are cached by id, so repeated loads return the same pointer for the rest of the process.
 * CombinedIcon merges a window's big and small handles into the one QIcon that Qt shows.
 */
#include "ui/icons.h"

#include <QBuffer>
#include <QImageReader>
#include <map>
#include <memory>
#include <mutex>

#include "kernel/thread_suspension.h"
#include "ui/qt_runtime.h"
#include "ui/resource_script.h"

namespace varnel::posix::ui {
namespace {

// The program's icon resources, loaded once and kept for the life of the process.
HICON IconResource(int id) {
  static std::mutex lock;  // taken through KernelLock
  static std::map<int, std::unique_ptr<HICON__>> icons;
  // The cache is shared by every caller, so each lookup and insertion happens under this lock.
  const KernelLock guard(lock);
  if (auto found = icons.find(id); found != icons.end()) return found->second.get();
  const ResourceScript& script = ProgramResources();
  auto file = script.iconFiles.find(id);
  if (file == script.iconFiles.end()) return nullptr;
  auto data = ProgramResourceFiles().find(file->second);
  if (data == ProgramResourceFiles().end()) return nullptr;
  // fromRawData does not copy, so the buffer reads the resource bytes in place; they are only used
  // inside this call.
  QByteArray bytes =
      QByteArray::fromRawData(data->second.data(), static_cast<qsizetype>(data->second.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  auto icon = std::make_unique<HICON__>();
  for (int image = 0; image < reader.imageCount(); ++image) {
    reader.jumpToImage(image);
    icon->icon.addPixmap(QPixmap::fromImage(reader.read()));
  }
  // A resource that yields no image is not cached, so each later call decodes it again and returns
  // null again.
  if (icon->icon.isNull()) return nullptr;
  // The map owns the HICON__ through unique_ptr, and map nodes do not move, so the returned
  // pointer stays valid.
  return icons.emplace(id, std::move(icon)).first->second.get();
}

}  // namespace

QIcon CombinedIcon(HICON big, HICON small) {
  QIcon combined;
  for (HICON icon : {big, small}) {
    if (icon == nullptr) continue;
    // Every size of both handles goes in, big first, so Qt can pick whichever size it needs.
    for (const QSize& size : icon->icon.availableSizes()) combined.addPixmap(icon->icon.pixmap(size));
  }
  return combined;
}

}  // namespace varnel::posix::ui

using namespace varnel::posix::ui;

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  const ULONG_PTR id = reinterpret_cast<ULONG_PTR>(name);
  EnsureQtApplication();
  // Only integer ids of the program's own module are loaded: id 101 passes, while a string pointer
  // has bits above 16 set and is refused.
  if (instance == nullptr || instance != GetModuleHandleA(nullptr) || (id >> 16) != 0) {
    // System icons (a null instance) and named icon resources: the program has none.
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  HICON icon = IconResource(static_cast<int>(id));
  if (icon == nullptr) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return icon;
}
