/*
 * Converts between REGEDIT4 text and a RegistryKey tree. ParseRegistryText runs a one-shot Parser
 * that reads the text line by line. The parser remembers the key whose header came last, so each
 * value line is stored in that key. It stops at the first line it cannot take and reports that
 * line's number. FormatRegistryText walks the tree depth first and writes every key header and
 * value in forms the parser accepts, so the output parses back to an equal tree.
 */
#include "registry/registry_text.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "api/win32_registry.h"

namespace varnel::posix {
namespace {

// Must be the first non-blank line of the text; even a ';' comment before it fails the parse.
constexpr std::string_view kFileHeader = "REGEDIT4";
// Only the writer wraps hex lists at this count; the parser accepts any number of bytes per line.
constexpr std::size_t kHexBytesPerLine = 25;

// Strips only spaces and tabs; NextLine has already removed a trailing carriage return.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && NamesEqual(text.substr(0, prefix.size()), prefix);
}

// Returns -1 for any character that is not a hex digit, which ParseHexNumber then rejects.
int HexDigitValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// 1 to `maxDigits` hex digits and nothing else.
std::optional<DWORD> ParseHexNumber(std::string_view text, std::size_t maxDigits) {
  // Callers pass at most 8 digits, so the value fits in 32 bits. For example, "1F" gives 1*16 + 15
  // = 31.
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  DWORD number = 0;
  for (char ch : text) {
    const int digit = HexDigitValue(ch);
    if (digit < 0) return std::nullopt;
    number = number * 16 + static_cast<DWORD>(digit);
  }
  return number;
}

// Used once per text. NextLine consumes rest_ and counts lines, ParseLine sends each trimmed line
// to the header or value parser, and the first failure records error_ and stops Run.
class Parser {
 public:
  Parser(std::string_view text, std::string_view hiveName, const RegistryTextOptions& options)
      : rest_(text),
        hiveName_(hiveName),
        options_(options),
        root_(std::make_unique<RegistryKey>(std::string(hiveName))) {}

  RegistryParseResult Run() {
    std::string_view line;
    while (NextLine(line)) {
      // On failure, errorLine is the last line consumed, which is a continuation line when a hex
      // list ran on.
      if (!ParseLine(Trim(line))) return RegistryParseResult{nullptr, lineNumber_, std::move(error_)};
    }
    return RegistryParseResult{std::move(root_), 0, {}};
  }

 private:
  // The last line may lack a newline. Continuation lines read by ParseHexValue also pass through
  // here, so lineNumber_ stays exact.
  bool NextLine(std::string_view& line) {
    if (rest_.empty()) return false;
    const std::size_t end = rest_.find('\n');
    line = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++lineNumber_;
    return true;
  }

  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // Blank lines are skipped everywhere, including before the header.
  bool ParseLine(std::string_view line) {
    if (line.empty()) return true;
    if (!seenFileHeader_) {
      if (line != kFileHeader) return Fail("the file does not start with REGEDIT4");
      seenFileHeader_ = true;
      return true;
    }
    // This check must come before the ';' case. Without the option the marker falls through and is
    // read as an ordinary comment. With the option it flags whichever key header came last.
    if (options_.acceptAccessMarkers && line == kAccessDeniedMarker) {
      if (currentKey_ == nullptr) return Fail("access marker before any key");
      currentKey_->SetAccessDenied(true);
      return true;
    }
    switch (line.front()) {
      case ';':
        return true;
      case '[':
        return ParseKeyHeader(line);
      case '"':
      case '@':
        return ParseValueLine(line);
      default:
        return Fail("line not understood");
    }
  }

  bool ParseKeyHeader(std::string_view line) {
    // The line is never empty here, and a line "[" fails because its last character is not ']'.
    if (line.back() != ']' || line.size() < 2) return Fail("key header without closing bracket");
    std::string_view path = line.substr(1, line.size() - 2);
    if (!path.empty() && path.front() == '-') return Fail("key deletions have no place in a stored hive");
    // The hive name matches without regard to case. "[HKEY_CURRENT_USERX]" passes this check but
    // fails below, because what follows the hive name must start with a backslash.
    if (!StartsWithNoCase(path, hiveName_)) return Fail("key outside " + std::string(hiveName_));
    path.remove_prefix(hiveName_.size());
    RegistryKey* key = root_.get();
    // A bare "[hive]" header selects the root. Repeating a header reopens the same key, so its
    // values merge.
    if (!path.empty()) {
      if (path.front() != '\\' || path.size() == 1) return Fail("key outside " + std::string(hiveName_));
      const auto names = SplitKeyPath(path.substr(1));
      if (!names) return Fail("invalid key path");
      for (const std::string& name : *names) key = &key->SubKeyOrCreate(name);
    }
    currentKey_ = key;
    return true;
  }

  // A quoted string at the start of `text`; on success `text` is left after
  // the closing quote.
  std::optional<std::string> ParseQuoted(std::string_view& text) {
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
      const char ch = text[i];
      if (ch == '"') {
        text.remove_prefix(i + 1);
        return out;
      }
      if (ch == '\\') {
        if (i + 1 == text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) {
          Fail("invalid escape in a quoted string");
          return std::nullopt;
        }
        ++i;
      }
      out.push_back(text[i]);
    }
    Fail("unterminated quoted string");
    return std::nullopt;
  }

  bool ParseValueLine(std::string_view line) {
    if (currentKey_ == nullptr) return Fail("value before any key");
    std::string name;
    // '@' names the default value, whose name is empty.
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else {
      auto quoted = ParseQuoted(line);
      if (!quoted) return false;
      name = std::move(*quoted);
    }
    if (!IsValidValueName(name)) return Fail("invalid value name");
    line = Trim(line);
    if (line.empty() || line.front() != '=') return Fail("value without '='");
    line = Trim(line.substr(1));

    DWORD type = 0;
    std::vector<BYTE> data;
    if (!line.empty() && line.front() == '"') {
      auto text = ParseQuoted(line);
      if (!text) return false;
      if (!line.empty()) return Fail("text after a quoted value");
      type = REG_SZ;  // stored with its terminator
      // "COM3" becomes the five bytes 'C','O','M','3',0.
      data.assign(text->begin(), text->end());
      data.push_back(0);
    } else if (StartsWithNoCase(line, "dword:")) {
      // "dword:8" is accepted and stored as the bytes 08 00 00 00, lowest byte first.
      const auto number = ParseHexNumber(line.substr(6), 8);
      if (!number) return Fail("invalid dword value");
      type = REG_DWORD;  // little-endian
      for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<BYTE>(*number >> shift));
    } else if (StartsWithNoCase(line, "hex")) {
      if (!ParseHexValue(line.substr(3), type, data)) return false;
    } else {
      return Fail("unknown value type");
    }
    // A second line with the same name in the key replaces the earlier value's type and data.
    currentKey_->SetValue(name, type, std::move(data));
    return true;
  }

  // "hex:" is REG_BINARY, "hex(N):" any type N; then bytes separated by commas,
  // continued on following lines after a trailing backslash.
  bool ParseHexValue(std::string_view text, DWORD& type, std::vector<BYTE>& data) {
    // Stays REG_BINARY unless a "(N)" follows. "hex(7):41,00" gives type 7 with the bytes 41 and
    // 00.
    type = REG_BINARY;
    if (!text.empty() && text.front() == '(') {
      const std::size_t close = text.find(')');
      if (close == std::string_view::npos) return Fail("unterminated hex type");
      const auto number = ParseHexNumber(text.substr(1, close - 1), 8);
      if (!number) return Fail("invalid hex type");
      type = *number;
      text.remove_prefix(close + 1);
    }
    if (text.empty() || text.front() != ':') return Fail("unknown value type");
    text.remove_prefix(1);

    // Each line that ends in a backslash pulls in the next line, trimmed, so the indented lines
    // the writer produces join into one comma list.
    std::string joined(Trim(text));
    while (!joined.empty() && joined.back() == '\\') {
      joined.pop_back();
      std::string_view next;
      if (!NextLine(next)) return Fail("hex value continues past the end of the file");
      joined.append(Trim(next));
    }
    std::string_view list = Trim(joined);
    // "hex:" with nothing after it stores an empty value. A trailing comma such as "01," fails,
    // because the empty item after it is not a byte.
    if (list.empty()) return true;
    while (true) {
      const std::size_t comma = list.find(',');
      const auto byte = ParseHexNumber(Trim(list.substr(0, comma)), 2);
      if (!byte) return Fail("invalid byte in a hex value");
      data.push_back(static_cast<BYTE>(*byte));
      if (comma == std::string_view::npos) return true;
      list.remove_prefix(comma + 1);
    }
  }

  std::string_view rest_;
  std::string_view hiveName_;
  // Held by reference; ParseRegistryText's options object lives for the whole Run.
  const RegistryTextOptions& options_;
  std::unique_ptr<RegistryKey> root_;
  // Points into root_'s tree. Keys are held by unique_ptr, so adding subkeys does not move this
  // key.
  RegistryKey* currentKey_ = nullptr;
  bool seenFileHeader_ = false;
  int lineNumber_ = 0;
  std::string error_;
};

// Decides whether a REG_SZ can be written quoted. It needs a final NUL and no control byte before
// it, so a string with an embedded NUL or newline is written as hex(1) instead.
bool IsPlainText(const std::vector<BYTE>& data) {
  if (data.empty() || data.back() != 0) return false;
  for (std::size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] < 0x20 || data[i] == 0x7F) return false;
  }
  return true;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char ch : text) {
    if (ch == '\\' || ch == '"') out.push_back('\\');
    out.push_back(ch);
  }
  out.push_back('"');
}

// Puts a backslash and a new indented line after every 25th byte except the last. With 26 bytes,
// 25 go on the first line and 1 on the next.
void AppendHexBytes(std::string& out, const std::vector<BYTE>& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < data.size(); ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
    if (i + 1 == data.size()) break;
    out.push_back(',');
    if ((i + 1) % kHexBytesPerLine == 0) out.append("\\\n  ");
  }
}

void AppendValue(std::string& out, const RegistryValue& value) {
  if (value.name.empty()) {
    out.push_back('@');
  } else {
    AppendQuoted(out, value.name);
  }
  out.push_back('=');
  // Writes the string without its terminator, which the parser appends again.
  if (value.type == REG_SZ && IsPlainText(value.data)) {
    AppendQuoted(out,
                 std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1));
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    char number[16];
    const DWORD dword = DWORD{value.data[0]} | DWORD{value.data[1]} << 8 | DWORD{value.data[2]} << 16 |
                        DWORD{value.data[3]} << 24;
    std::snprintf(number, sizeof number, "dword:%08x", dword);
    out.append(number);
  } else {
    if (value.type == REG_BINARY) {
      out.append("hex:");
    } else {
      char prefix[24];
      // The type is written in hex because ParseHexValue reads "(N)" as hex.
      std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
      out.append(prefix);
    }
    AppendHexBytes(out, value.data);
  }
  out.push_back('\n');
}

// Writes the key even when it has no values, so empty keys survive a round trip. The path buffer
// is extended for each subkey and cut back afterwards, so one string serves the whole walk.
void AppendKey(std::string& out, const RegistryKey& key, std::string& path) {
  out.append("\n[").append(path).append("]\n");
  // Written right after the header, which is where fixtures are expected to carry the marker.
  if (key.AccessDenied()) out.append(kAccessDeniedMarker).push_back('\n');
  for (const RegistryValue& value : key.Values()) AppendValue(out, value);
  key.ForEachSubKey([&](const RegistryKey& subKey) {
    const std::size_t length = path.size();
    path.append("\\").append(subKey.Name());
    AppendKey(out, subKey, path);
    path.resize(length);
  });
}

}  // namespace

RegistryParseResult ParseRegistryText(std::string_view text, std::string_view hiveName,
                                      const RegistryTextOptions& options) {
  return Parser(text, hiveName, options).Run();
}

// The root's header is the bare hive name, which ParseKeyHeader maps back to the root.
std::string FormatRegistryText(const RegistryKey& root, std::string_view hiveName) {
  std::string out(kFileHeader);
  out.push_back('\n');
  std::string path(hiveName);
  AppendKey(out, root, path);
  return out;
}

}  // namespace varnel::posix
