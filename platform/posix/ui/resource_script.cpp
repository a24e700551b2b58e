/*
 * Reads a resource script, written in the resource compiler's language, from a set of named files
 * into a ResourceScript: dialogs with their controls, DLGINIT raw data, icon file names and the
 * version record. A Lexer runs first over the main file. It follows quoted #include lines into
 * other files of the set and yields one flat token list plus a table of #define bodies. The Parser
 * then walks that list once, and evaluates each name as it meets it, through the defines first and
 * then the system names. Every error throws ResourceScriptError with the file and line of the
 * offending token. The program's own script is read from its embedded files once, on first use,
 * and kept for the life of the process.
 */
#include "ui/resource_script.h"

#include <cctype>
#include <set>

#include "api/embedded_resources.h"
#include "api/win32_user.h"

namespace varnel::posix::ui {
namespace {

// Names the script may use without defining them: the ones the Windows build
// takes from the system's headers.
const std::map<std::string, long, std::less<>>& SystemNames() {
  // Built on the first call and only read afterwards; a name found neither here nor among the
  // script's defines makes parsing fail.
  static const std::map<std::string, long, std::less<>> names = {
      {"WS_OVERLAPPED", WS_OVERLAPPED},
      {"WS_POPUP", long{WS_POPUP}},
      {"WS_CHILD", WS_CHILD},
      {"WS_MINIMIZE", WS_MINIMIZE},
      {"WS_VISIBLE", WS_VISIBLE},
      {"WS_DISABLED", WS_DISABLED},
      {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS},
      {"WS_CLIPCHILDREN", WS_CLIPCHILDREN},
      {"WS_MAXIMIZE", WS_MAXIMIZE},
      {"WS_CAPTION", WS_CAPTION},
      {"WS_BORDER", WS_BORDER},
      {"WS_DLGFRAME", WS_DLGFRAME},
      {"WS_VSCROLL", WS_VSCROLL},
      {"WS_HSCROLL", WS_HSCROLL},
      {"WS_SYSMENU", WS_SYSMENU},
      {"WS_THICKFRAME", WS_THICKFRAME},
      {"WS_GROUP", WS_GROUP},
      {"WS_TABSTOP", WS_TABSTOP},
      {"WS_MINIMIZEBOX", WS_MINIMIZEBOX},
      {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX},
      {"WS_EX_DLGMODALFRAME", WS_EX_DLGMODALFRAME},
      {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE},
      {"WS_EX_CONTROLPARENT", WS_EX_CONTROLPARENT},
      {"WS_EX_APPWINDOW", WS_EX_APPWINDOW},
      {"DS_3DLOOK", DS_3DLOOK},
      {"DS_FIXEDSYS", DS_FIXEDSYS},
      {"DS_SETFONT", DS_SETFONT},
      {"DS_MODALFRAME", DS_MODALFRAME},
      {"DS_CENTER", DS_CENTER},
      {"DS_SHELLFONT", DS_SHELLFONT},
      {"SS_LEFT", SS_LEFT},
      {"SS_CENTER", SS_CENTER},
      {"SS_RIGHT", SS_RIGHT},
      {"SS_NOPREFIX", SS_NOPREFIX},
      {"BS_PUSHBUTTON", BS_PUSHBUTTON},
      {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
      {"ES_LEFT", ES_LEFT},
      {"ES_CENTER", ES_CENTER},
      {"ES_RIGHT", ES_RIGHT},
      {"ES_MULTILINE", ES_MULTILINE},
      {"ES_UPPERCASE", ES_UPPERCASE},
      {"ES_LOWERCASE", ES_LOWERCASE},
      {"ES_AUTOVSCROLL", ES_AUTOVSCROLL},
      {"ES_AUTOHSCROLL", ES_AUTOHSCROLL},
      {"ES_NOHIDESEL", ES_NOHIDESEL},
      {"ES_READONLY", ES_READONLY},
      {"ES_WANTRETURN", ES_WANTRETURN},
      {"CBS_SIMPLE", CBS_SIMPLE},
      {"CBS_DROPDOWN", CBS_DROPDOWN},
      {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
      {"CBS_AUTOHSCROLL", CBS_AUTOHSCROLL},
      {"CBS_SORT", CBS_SORT},
      {"CBS_HASSTRINGS", CBS_HASSTRINGS},
      {"CBS_NOINTEGRALHEIGHT", CBS_NOINTEGRALHEIGHT},
      {"CBS_UPPERCASE", CBS_UPPERCASE},
      {"CBS_LOWERCASE", CBS_LOWERCASE},
      {"LBS_NOTIFY", LBS_NOTIFY},
      {"LBS_SORT", LBS_SORT},
      {"LBS_MULTIPLESEL", LBS_MULTIPLESEL},
      {"LBS_HASSTRINGS", LBS_HASSTRINGS},
      {"LBS_USETABSTOPS", LBS_USETABSTOPS},
      {"LBS_NOINTEGRALHEIGHT", LBS_NOINTEGRALHEIGHT},
      {"LBS_EXTENDEDSEL", LBS_EXTENDEDSEL},
      {"LBS_NOSEL", LBS_NOSEL},
      {"IDOK", IDOK},
      {"IDCANCEL", IDCANCEL},
      {"VS_VERSION_INFO", 1},
      {"VS_FFI_FILEFLAGSMASK", 0x3F},
      {"VOS_NT_WINDOWS32", 0x40004},
      {"VFT_APP", 1},
      {"VFT2_UNKNOWN", 0},
      {"LANG_NEUTRAL", 0},
      {"SUBLANG_NEUTRAL", 0},
      {"SUBLANG_DEFAULT", 1},
      {"LANG_ITALIAN", 0x10},
      {"SUBLANG_ITALIAN", 1},
      {"LANG_ENGLISH", 9},
      {"SUBLANG_ENGLISH_US", 1},
  };
  return names;
}

// End is the kind of the sentinel that Peek returns once the tokens run out.
enum class TokenKind { Name, Number, String, Punct, End };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;  // name, punctuation, or the decoded string
  // The value of a Number token, read with base 0, so 0x1F is hex and 017 is octal.
  long number = 0;
  bool longNumber = false;  // an L suffix: four bytes in raw data
  std::string where;        // "file:line", for messages
};

// The constructor scans the whole script at once. An included file's tokens are appended at the
// point of its #include, so the list reads as one file, while each define's body is kept apart in
// defines_.
class Lexer {
 public:
  // "-" is what an error shows as its place if the main file itself is not in the set.
  Lexer(const ResourceFiles& files, std::string_view mainFile) : files_(files) { Include(mainFile, "-"); }

  const std::vector<Token>& tokens() const { return tokens_; }
  const std::map<std::string, std::vector<Token>, std::less<>>& defines() const { return defines_; }

 private:
  void Include(std::string_view name, const std::string& where) {
    auto file = files_.find(name);
    if (file == files_.end()) throw ResourceScriptError(where + ": no file \"" + std::string(name) + "\"");
    ScanFile(std::string(name), file->second);
  }

  void ScanFile(const std::string& name, std::string_view text) {
    int line = 1;
    std::size_t i = 0;
    bool atLineStart = true;
    // The lambda reads `line` when it is called, so each token reports the line it starts on.
    auto where = [&] { return name + ":" + std::to_string(line); };
    while (i < text.size()) {
      const char c = text[i];
      if (c == '\n') {
        ++line;
        ++i;
        atLineStart = true;
        continue;
      }
      // The newline check comes first so that lines are counted; a '\r' of a CRLF ending is then
      // skipped here as a blank.
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
        continue;
      }
      if (text.compare(i, 2, "//") == 0) {
        while (i < text.size() && text[i] != '\n') ++i;
        continue;
      }
      if (text.compare(i, 2, "/*") == 0) {
        const std::size_t end = text.find("*/", i + 2);
        if (end == std::string_view::npos) throw ResourceScriptError(where() + ": unterminated comment");
        // The line count advances by the newlines inside the comment, so the tokens after it still
        // report their true lines.
        for (std::size_t k = i; k < end; ++k) line += text[k] == '\n';
        i = end + 2;
        continue;
      }
      // A '#' opens a directive only as the first thing on its line, and the directive runs to the
      // end of that line, with no continuation lines.
      if (c == '#' && atLineStart) {
        std::size_t end = text.find('\n', i);
        if (end == std::string_view::npos) end = text.size();
        Directive(std::string(text.substr(i + 1, end - i - 1)), where());
        // The '\n' is left to the loop, which counts the line and marks the start of the next one.
        i = end;
        continue;
      }
      atLineStart = false;
      Token token;
      token.where = where();
      if (c == '"') {
        token.kind = TokenKind::String;
        i = ScanString(text, i + 1, token.text, token.where);
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        token.kind = TokenKind::Number;
        std::size_t used = 0;
        // Only 24 characters go to stol, enough for any long, and `used` tells how far it read:
        // for "0x10L" it reads 4 characters, value 16, and the 'L' that follows marks a long
        // number.
        token.number = std::stol(std::string(text.substr(i, 24)), &used, 0);
        i += used;
        if (i < text.size() && (text[i] == 'L' || text[i] == 'l')) {
          token.longNumber = true;
          ++i;
        }
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        token.kind = TokenKind::Name;
        const std::size_t start = i;
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
        token.text = std::string(text.substr(start, i - start));
      } else if (std::string_view(",|()-+").find(c) != std::string_view::npos) {
        token.kind = TokenKind::Punct;
        token.text = std::string(1, c);
        ++i;
      } else {
        throw ResourceScriptError(where() + ": unexpected character '" + std::string(1, c) + "'");
      }
      Emit(std::move(token));
    }
  }

  // A string in the resource compiler's syntax: C escapes, and "" for a quote.
  static std::size_t ScanString(std::string_view text, std::size_t i, std::string& out,
                                const std::string& where) {
    while (true) {
      // A string may not run past the end of its line.
      if (i >= text.size() || text[i] == '\n') throw ResourceScriptError(where + ": unterminated string");
      const char c = text[i++];
      if (c == '"') {
        if (i < text.size() && text[i] == '"') {
          out += '"';
          ++i;
          continue;
        }
        return i;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i >= text.size()) throw ResourceScriptError(where + ": unterminated string");
      const char e = text[i++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case '\\':
          out += '\\';
          break;
        case '"':
          out += '"';
          break;
        case 'x': {
          int value = 0, digits = 0;
          // \x takes at most two hex digits, so "\x41B" is 'A' followed by 'B'; \x with no digits
          // at all gives a zero byte.
          while (digits < 2 && i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) {
            value = value * 16 + std::stoi(std::string(1, text[i++]), nullptr, 16);
            ++digits;
          }
          out += static_cast<char>(value);
          break;
        }
        default:
          // An octal escape takes up to three digits: "\101" gives 'A' and "\0" gives a zero byte.
          if (e >= '0' && e <= '7') {
            int value = e - '0';
            for (int digits = 1; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++digits)
              value = value * 8 + (text[i++] - '0');
            out += static_cast<char>(value);
          } else {
            throw ResourceScriptError(where + ": unknown escape \\" + std::string(1, e));
          }
      }
    }
  }

  void Directive(const std::string& body, const std::string& where) {
    std::size_t i = body.find_first_not_of(" \t");
    std::size_t end = body.find_first_of(" \t", i);
    const std::string word = body.substr(i, end == std::string::npos ? std::string::npos : end - i);
    const std::string rest = end == std::string::npos ? "" : body.substr(body.find_first_not_of(" \t", end));
    if (word == "pragma") return;
    if (word == "include") {
      // System headers supply the names of SystemNames(); our own files are read.
      if (rest.starts_with("<")) return;
      if (rest.size() < 2 || rest.front() != '"' || rest.find('"', 1) == std::string::npos)
        throw ResourceScriptError(where + ": bad #include");
      // The name between the quotes is looked up among the files, and the included file's tokens
      // are appended here.
      Include(rest.substr(1, rest.find('"', 1) - 1), where);
      return;
    }
    if (word == "define") {
      // The name ends at a blank or '('; a '(' straight after it marks a macro with arguments,
      // which is refused.
      std::size_t nameEnd = rest.find_first_of(" \t(");
      const std::string name = rest.substr(0, nameEnd);
      if (nameEnd != std::string::npos && rest[nameEnd] == '(')
        throw ResourceScriptError(where + ": macros with arguments are not supported");
      // The body is scanned into the shared token list, copied into defines_ and cut off again, so
      // it never reaches the main stream; a later #define of the same name replaces the earlier
      // one, and an empty body gives an empty list, which fails wherever the name is used as a
      // number.
      const std::size_t before = tokens_.size();
      ScanFile(where.substr(0, where.rfind(':')), nameEnd == std::string::npos ? "" : rest.substr(nameEnd));
      for (Token& token : tokens_) token.where = where;
      defines_[name].assign(tokens_.begin() + static_cast<std::ptrdiff_t>(before), tokens_.end());
      tokens_.resize(before);
      return;
    }
    throw ResourceScriptError(where + ": unsupported directive #" + word);
  }

  void Emit(Token token) { tokens_.push_back(std::move(token)); }

  const ResourceFiles& files_;
  std::vector<Token> tokens_;
  std::map<std::string, std::vector<Token>, std::less<>> defines_;
};

// A recursive-descent reader over the token list, with position_ as its cursor.
class Parser {
 public:
  Parser(const Lexer& lexer) : tokens_(lexer.tokens()), defines_(lexer.defines()) {}

  // Each resource is an id, a type word and its body, while LANGUAGE statements are read and
  // dropped. A repeated id replaces the earlier resource of its kind, and a second VERSIONINFO
  // replaces the first.
  ResourceScript Parse() {
    ResourceScript script;
    while (!AtEnd()) {
      if (PeekName("LANGUAGE")) {
        Next();
        Expression();
        Expect(",");
        Expression();
        continue;
      }
      // The id is an expression, so a defined name or a system name such as VS_VERSION_INFO works,
      // but a quoted name does not.
      const int id = static_cast<int>(Expression());
      const Token& kind = Next();
      if (kind.kind != TokenKind::Name) Fail(kind, "expected a resource type");
      if (kind.text == "DIALOGEX" || kind.text == "DIALOG") {
        script.dialogs[id] = Dialog();
      } else if (kind.text == "DLGINIT") {
        script.dialogInitData[id] = RawData();
      } else if (kind.text == "ICON") {
        script.iconFiles[id] = String();
      } else if (kind.text == "VERSIONINFO") {
        script.version = Version();
      } else {
        Fail(kind, "unsupported resource type " + kind.text);
      }
    }
    return script;
  }

 private:
  [[noreturn]] static void Fail(const Token& at, const std::string& message) {
    throw ResourceScriptError(at.where + ": " + message);
  }

  bool AtEnd() const { return position_ >= tokens_.size(); }
  const Token& Peek() const {
    // Past the end every read gets this sentinel, so Next never indexes out of range, and each
    // loop that waits for BEGIN or END ends by failing on it instead of running forever.
    static const Token end{TokenKind::End, "end of file", 0, false, "end"};
    return AtEnd() ? end : tokens_[position_];
  }
  const Token& Next() {
    const Token& token = Peek();
    if (!AtEnd()) ++position_;
    return token;
  }
  bool PeekName(std::string_view name) const { return Peek().kind == TokenKind::Name && Peek().text == name; }
  bool PeekPunct(std::string_view punct) const {
    return Peek().kind == TokenKind::Punct && Peek().text == punct;
  }
  void Expect(std::string_view text) {
    const Token& token = Next();
    // Only the text is compared, so a Name spelled BEGIN matches just as punctuation does; a
    // String with that text is refused.
    if (token.text != text || token.kind == TokenKind::String) Fail(token, "expected " + std::string(text));
  }
  bool Accept(std::string_view punct) {
    if (!PeekPunct(punct)) return false;
    Next();
    return true;
  }

  std::string String() {
    const Token& token = Next();
    if (token.kind != TokenKind::String) Fail(token, "expected a string");
    return token.text;
  }

  // A define is evaluated by a nested parser over its own tokens, and defines shadow system names.
  // With "#define IDC_A 100" and "#define IDC_B IDC_A+1", IDC_B gives 101. The shared expanding_
  // set makes a chain that returns to a name, such as A to B to A, fail instead of recursing.
  long NameValue(const Token& token) {
    if (auto define = defines_.find(token.text); define != defines_.end()) {
      if (expanding_.contains(token.text)) Fail(token, "recursive definition of " + token.text);
      expanding_.insert(token.text);
      Parser inner(define->second, defines_, expanding_);
      const long value = inner.Expression();
      // The whole body must form one expression: "#define X 1 2" fails.
      if (!inner.AtEnd()) Fail(token, "bad definition of " + token.text);
      expanding_.erase(token.text);
      return value;
    }
    auto system = SystemNames().find(token.text);
    if (system == SystemNames().end()) Fail(token, "unknown name " + token.text);
    return system->second;
  }

  long Term() {
    const Token& token = Next();
    if (token.kind == TokenKind::Number) return token.number;
    if (token.kind == TokenKind::Name) return NameValue(token);
    // A minus applies to the single term after it, so "-1|2" is (-1)|2.
    if (token.kind == TokenKind::Punct && token.text == "-") return -Term();
    if (token.kind == TokenKind::Punct && token.text == "(") {
      const long value = Expression();
      Expect(")");
      return value;
    }
    Fail(token, "expected a number");
  }

  // '|' and '+' share one precedence and apply left to right: "1+2|4" is (1+2)|4, which is 7. No
  // other operators are read.
  long Expression() {
    long value = Term();
    while (PeekPunct("|") || PeekPunct("+")) {
      const bool plus = Next().text == "+";
      const long right = Term();
      value = plus ? value + right : (value | right);
    }
    return value;
  }

  // A style: flags joined by |, where NOT flag takes a flag away (also one of
  // the control's default flags).
  DWORD Style(DWORD defaults) {
    DWORD style = defaults;
    do {
      if (PeekName("NOT")) {
        Next();
        // NOT affects only the next term: "NOT A | B" clears A, then sets B.
        style &= ~static_cast<DWORD>(Term());
      } else {
        style |= static_cast<DWORD>(Term());
      }
    } while (Accept("|"));
    return style;
  }

  DialogTemplate Dialog() {
    DialogTemplate dialog;
    // The four coordinates are required, while the help id that may follow them is read and
    // dropped.
    dialog.x = static_cast<int>(Expression());
    Expect(",");
    dialog.y = static_cast<int>(Expression());
    Expect(",");
    dialog.cx = static_cast<int>(Expression());
    Expect(",");
    dialog.cy = static_cast<int>(Expression());
    if (Accept(",")) Expression();  // help id
    // The default style when STYLE is absent; STYLE replaces it outright, because Style(0) starts
    // from zero.
    dialog.style = WS_POPUP | WS_BORDER | WS_SYSMENU;
    // Options run until BEGIN, and a repeated option overwrites the earlier one.
    while (!PeekName("BEGIN")) {
      const Token& option = Next();
      if (option.text == "STYLE") {
        dialog.style = Style(0);
      } else if (option.text == "EXSTYLE") {
        dialog.exStyle = Style(0);
      } else if (option.text == "CAPTION") {
        dialog.caption = String();
      } else if (option.text == "FONT") {
        dialog.fontPointSize = static_cast<int>(Expression());
        Expect(",");
        dialog.fontFace = String();
        while (Accept(",")) Expression();  // weight, italic, character set
      } else {
        Fail(option, "unsupported dialog option " + option.text);
      }
    }
    // As the resource compiler does: a caption brings its title bar, a font its flag.
    if (!dialog.caption.empty()) dialog.style |= WS_CAPTION;
    if (dialog.fontPointSize != 0) dialog.style |= DS_SETFONT;
    Expect("BEGIN");
    while (!PeekName("END")) dialog.items.push_back(Control());
    Expect("END");
    return dialog;
  }

  // LTEXT "text", id, x, y, cx, cy [, style [, exstyle]] and the like, with
  // the defaults the resource compiler gives each statement.
  DialogItemTemplate Control() {
    // For each statement word, the window class made, whether a quoted text comes first, and the
    // statement's default style bits.
    struct Kind {
      const char* className;
      bool hasText;
      DWORD defaults;
    };
    static const std::map<std::string, Kind, std::less<>> kinds = {
        {"LTEXT", {"STATIC", true, SS_LEFT | WS_GROUP}},
        {"CTEXT", {"STATIC", true, SS_CENTER | WS_GROUP}},
        {"RTEXT", {"STATIC", true, SS_RIGHT | WS_GROUP}},
        {"PUSHBUTTON", {"BUTTON", true, BS_PUSHBUTTON | WS_TABSTOP}},
        {"DEFPUSHBUTTON", {"BUTTON", true, BS_DEFPUSHBUTTON | WS_TABSTOP}},
        {"EDITTEXT", {"EDIT", false, ES_LEFT | WS_BORDER | WS_TABSTOP}},
        {"COMBOBOX", {"COMBOBOX", false, CBS_SIMPLE | WS_TABSTOP}},
        {"LISTBOX", {"LISTBOX", false, LBS_NOTIFY | WS_BORDER}},
    };
    const Token& statement = Next();
    auto kind = kinds.find(statement.text);
    if (kind == kinds.end()) Fail(statement, "unsupported control " + statement.text);
    DialogItemTemplate item;
    item.className = kind->second.className;
    if (kind->second.hasText) {
      item.text = String();
      Expect(",");
    }
    item.id = static_cast<int>(Expression());
    // Each of x, y, cx and cy follows a comma, in that order.
    int* const place[] = {&item.x, &item.y, &item.cx, &item.cy};
    for (int* value : place) {
      Expect(",");
      *value = static_cast<int>(Expression());
    }
    // An optional style is applied on top of these bits rather than replacing them: "LISTBOX 10,
    // 0, 0, 50, 40, LBS_SORT" gives WS_CHILD | WS_VISIBLE | LBS_NOTIFY | WS_BORDER | LBS_SORT. An
    // optional extended style follows it and starts from zero.
    item.style = WS_CHILD | WS_VISIBLE | kind->second.defaults;
    if (Accept(",")) item.style = Style(item.style);
    if (Accept(",")) item.exStyle = Style(0);
    return item;
  }

  // Words, long words (L suffix) and strings, separated by commas.
  std::vector<std::uint8_t> RawData() {
    // Numbers are stored low byte first, and strings as their bytes with no terminator: "0x1234,
    // 5L" gives 34 12 05 00 00 00.
    std::vector<std::uint8_t> data;
    Expect("BEGIN");
    while (!PeekName("END")) {
      const Token& token = Peek();
      if (token.kind == TokenKind::String) {
        Next();
        data.insert(data.end(), token.text.begin(), token.text.end());
      } else {
        // The size comes from the first token of the expression, read before Expression consumes
        // it: "1L|2" takes four bytes, "1|2L" only two.
        const bool isLong = token.longNumber;
        // A word keeps only the low 16 bits: 0x12345 is stored as 45 23.
        const auto value = static_cast<std::uint32_t>(Expression());
        for (int byte = 0; byte < (isLong ? 4 : 2); ++byte)
          data.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
      }
      // A comma must separate items, and one just before END is accepted.
      if (!PeekName("END")) Expect(",");
    }
    Expect("END");
    return data;
  }

  // Fixed fields come before BEGIN. FILEVERSION and PRODUCTVERSION each take four comma-separated
  // parts, each cut to a WORD. Any other named field takes one expression, which is dropped.
  VersionRecord Version() {
    VersionRecord version;
    while (!PeekName("BEGIN")) {
      const Token& field = Next();
      if (field.text == "FILEVERSION" || field.text == "PRODUCTVERSION") {
        WORD* parts = field.text == "FILEVERSION" ? version.fileVersion : version.productVersion;
        for (int i = 0; i < 4; ++i) {
          if (i > 0) Expect(",");
          parts[i] = static_cast<WORD>(Expression());
        }
      } else if (field.kind == TokenKind::Name) {
        Expression();  // flags, operating system, file type
      } else {
        Fail(field, "unexpected " + field.text);
      }
    }
    VersionBlock(version);
    return version;
  }

  // Nested BLOCKs recurse, and their names are dropped, so string values from every block land in
  // one map, where a repeated key replaces the earlier one.
  void VersionBlock(VersionRecord& version) {
    Expect("BEGIN");
    while (!PeekName("END")) {
      const Token& entry = Next();
      if (entry.text == "BLOCK") {
        String();
        VersionBlock(version);
      } else if (entry.text == "VALUE") {
        const std::string key = String();
        Expect(",");
        if (Peek().kind == TokenKind::String) {
          version.strings[key] = String();
        } else {
          do Expression();
          while (Accept(","));  // the translation's language and code page
        }
      } else {
        Fail(entry, "expected BLOCK or VALUE");
      }
    }
    Expect("END");
  }

  // Used only for a define's body, sharing the caller's set of names under expansion.
  Parser(const std::vector<Token>& tokens,
         const std::map<std::string, std::vector<Token>, std::less<>>& defines,
         std::set<std::string>& expanding)
      : tokens_(tokens), defines_(defines), expanding_(expanding) {}

  const std::vector<Token>& tokens_;
  const std::map<std::string, std::vector<Token>, std::less<>>& defines_;
  // The top parser's own set, which expanding_ binds to by default; it is declared first so that
  // it exists when that reference is bound.
  std::set<std::string> ownExpanding_;
  std::set<std::string>& expanding_ = ownExpanding_;
  std::size_t position_ = 0;
};

}  // namespace

// The whole script, includes and defines together, is lexed before parsing starts.
ResourceScript ParseResourceScript(const ResourceFiles& files, std::string_view mainFile) {
  Lexer lexer(files, mainFile);
  return Parser(lexer).Parse();
}

const ResourceFiles& ProgramResourceFiles() {
  // The embedded files are copied into strings once, by name; emplace keeps the first of two files
  // with the same name.
  static const ResourceFiles files = [] {
    ResourceFiles result;
    for (const EmbeddedFile& file : EmbeddedResourceFiles())
      result.emplace(file.name, std::string(reinterpret_cast<const char*>(file.data), file.size));
    return result;
  }();
  return files;
}

// Parsed on the first call. If the script throws, the static is left uninitialized and the next
// call parses again.
const ResourceScript& ProgramResources() {
  static const ResourceScript script =
      ParseResourceScript(ProgramResourceFiles(), EmbeddedResourceScriptName());
  return script;
}

}  // namespace varnel::posix::ui
