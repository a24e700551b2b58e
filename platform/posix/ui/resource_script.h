// Reads the program's resource script (the one the program gives the window
// system through api/embedded_resources.h: for Varnel res/varnel.rc, the same
// file the Windows resource compiler builds) so that the Linux window system
// can build dialogs, find the lists' initial data and load the icon from it.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "api/win32_base.h"

namespace varnel::posix::ui {

// The source files of the resource script, by the names it uses for them
// (`#include "resource.h"`, `ICON "varnel.ico"`).
using ResourceFiles = std::map<std::string, std::string, std::less<>>;

struct DialogItemTemplate {
  std::string className;  // "STATIC", "BUTTON", "EDIT" or "COMBOBOX"
  std::string text;
  int id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::string caption;
  int fontPointSize = 0;
  std::string fontFace;
  std::vector<DialogItemTemplate> items;  // template order, which is the tab order
};

struct VersionRecord {
  WORD fileVersion[4] = {};
  WORD productVersion[4] = {};
  std::map<std::string, std::string> strings;  // "ProductName" -> "Varnel", ...
};

struct ResourceScript {
  std::map<int, DialogTemplate> dialogs;
  std::map<int, std::vector<std::uint8_t>> dialogInitData;  // DLGINIT, as the compiler lays it out
  std::map<int, std::string> iconFiles;                     // icon id -> file name
  VersionRecord version;
};

class ResourceScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses `mainFile` (and the files it includes) from `files`. Throws
// ResourceScriptError with the file and line for anything it does not know.
ResourceScript ParseResourceScript(const ResourceFiles& files, std::string_view mainFile);

// The program's own resources, parsed once from the files built into it,
// starting at the script it names.
const ResourceFiles& ProgramResourceFiles();
const ResourceScript& ProgramResources();

}  // namespace varnel::posix::ui
