// The simulated radio on the network: Icom's LAN protocol, served as a
// network radio serves it (icom_lan's IcomLanRadio), on two UDP sockets, with
// the same CivRadio behind it that answers on the pseudo-terminal.
//
// One thread, one poll loop on the two sockets, standard input and the stop
// signals, with a timeout from the protocol's next deadline: it sleeps while
// nobody is connected, and wakes only for the pings and idles of a session.
#pragma once

#include <optional>
#include <string>

#include "civ_sim/sim_options.h"

namespace varnel::civsim {

// The LAN account's password, from the first line of `path`. Refused, with
// why in `error` (never the password), when the file is not a regular file,
// when its group or others may access it (as ssh refuses such a key), or when
// the line is no possible password.
std::optional<std::string> ReadPasswordFile(const std::string& path, std::string& error);

// Binds the sockets of `options.lan`, prints "LAN <address>:<control port>"
// and serves until `stopFd` is readable or standard input ends. Returns the
// exit code.
int ServeLan(const SimOptions& options, std::string password, int stopFd);

}  // namespace varnel::civsim
