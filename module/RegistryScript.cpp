/*
 * Turns a registry script into a tree of keys and values, and on Windows writes that tree to the
 * registry or takes it out again. The text passes through stages: Substitute expands the %NAME%
 * marks, CParser reads the result by recursive descent into SRegScript records, and
 * ApplyRegistryScript walks these with Register or Unregister. The parser's methods share one read
 * position and one failure flag, so the first error found is the one reported. Offsets in the
 * parser's messages count in the substituted text, not in the script as it was passed in.
 */
#include "module/RegistryScript.h"

#include <cctype>
#include <cstdlib>

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Copies the script and swaps each mark for its value; values are not scanned again. In "a%X%b"
// the mark opens at 1 and closes at 3, so the name is "X" and copying resumes at 4. This happens
// before tokenizing, so a value with braces or spaces reads as syntax unless its mark stands
// inside quotes.
std::optional<std::string> Substitute(std::string_view script,
                                      const std::map<std::string, std::string>& replacements,
                                      std::string* pError) {
  std::string out;
  out.reserve(script.size());
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '%') {
      out += script[i];
      continue;
    }
    const size_t end = script.find('%', i + 1);
    if (end == std::string_view::npos) {
      *pError = "unterminated replacement at offset " + std::to_string(i);
      return std::nullopt;
    }
    const std::string name(script.substr(i + 1, end - i - 1));
    if (name.empty()) {
      out += '%';
    } else {
      const auto it = replacements.find(name);
      if (it == replacements.end()) {
        *pError = "unknown replacement %" + name + "%";
        return std::nullopt;
      }
      out += it->second;
    }
    i = end;
  }
  return out;
}

// Only words and quoted strings carry text; offset is where the token starts, for messages.
struct SToken {
  enum Kind { kWord, kQuoted, kOpen, kClose, kEquals, kEnd } kind;
  std::string text;
  size_t offset;
};

class CParser {
 public:
  CParser(std::string_view text, std::string* pError) : m_text(text), m_pError(pError) {}

  std::optional<std::vector<SRegScript>> Parse() {
    std::vector<SRegScript> scripts;
    for (;;) {
      SToken root = _Next();
      if (root.kind == SToken::kEnd) break;
      SRegScript script;
      if (root.kind != SToken::kWord || !_RootName(root.text, &script.strRoot)) {
        _Fail(root, "a root key (HKCR, HKCU or HKLM)");
        return std::nullopt;
      }
      // With no value list passed, a "val" directly under a root key is an error.
      if (!_Block(&script.keys, nullptr)) return std::nullopt;
      scripts.push_back(std::move(script));
    }
    // An unterminated quote between scripts also arrives as kEnd and leaves the loop like a normal
    // end; the flag tells the two apart.
    if (m_bFailed) return std::nullopt;
    return scripts;
  }

 private:
  static bool _RootName(const std::string& name, std::string* pRoot) {
    static const char* const kNames[][2] = {{"HKCR", "HKEY_CLASSES_ROOT"},
                                            {"HKCU", "HKEY_CURRENT_USER"},
                                            {"HKLM", "HKEY_LOCAL_MACHINE"}};
    for (const auto& pair : kNames) {
      if (EqualsNoCase(name, pair[0]) || EqualsNoCase(name, pair[1])) {
        *pRoot = pair[0];
        return true;
      }
    }
    return false;
  }

  // '{' items '}': keys, and values when |pValues| is given (inside a key).
  bool _Block(std::vector<SRegKey>* pKeys, std::vector<SRegValue>* pValues) {
    const SToken open = _Next();
    if (open.kind != SToken::kOpen) return _Fail(open, "'{'");
    for (;;) {
      SToken t = _Next();
      if (t.kind == SToken::kClose) return true;
      if (t.kind != SToken::kWord && t.kind != SToken::kQuoted) return _Fail(t, "a key name");
      // Keywords count only as bare words: a key really called val can be written 'val'.
      if (t.kind == SToken::kWord && EqualsNoCase(t.text, "val")) {
        if (pValues == nullptr) return _Fail(t, "a key name (values belong to a key)");
        SRegValue value;
        const SToken name = _Next();
        if (name.kind != SToken::kWord && name.kind != SToken::kQuoted) {
          return _Fail(name, "a value name");
        }
        value.strName = name.text;
        if (!_Assignment(&value)) return false;
        pValues->push_back(std::move(value));
        continue;
      }
      SRegKey key;
      // The modifier replaces t by the next token, which has to be the key's name; a second
      // modifier would itself be taken as that name.
      if (t.kind == SToken::kWord && EqualsNoCase(t.text, "NoRemove")) {
        key.bNoRemove = true;
        t = _Next();
      } else if (t.kind == SToken::kWord && EqualsNoCase(t.text, "ForceRemove")) {
        key.bForceRemove = true;
        t = _Next();
      }
      if (t.kind != SToken::kWord && t.kind != SToken::kQuoted) return _Fail(t, "a key name");
      key.strName = t.text;
      // The value's name stays empty here, which makes it the key's default value.
      if (_Peek().kind == SToken::kEquals) {
        SRegValue value;
        if (!_Assignment(&value)) return false;
        key.values.push_back(std::move(value));
      }
      // The block is optional, so a key without one is a leaf. Children and named values go into
      // the local key before it is moved into the list.
      if (_Peek().kind == SToken::kOpen && !_Block(&key.children, &key.values)) return false;
      pKeys->push_back(std::move(key));
    }
  }

  // '=' s 'text' | '=' d 'number'
  bool _Assignment(SRegValue* pValue) {
    const SToken eq = _Next();
    if (eq.kind != SToken::kEquals) return _Fail(eq, "'='");
    // Type and data are both read before either is judged, so a missing value is reported ahead of
    // a wrong type.
    const SToken type = _Next();
    const SToken data = _Next();
    if (data.kind != SToken::kQuoted && data.kind != SToken::kWord) return _Fail(data, "a value");
    if (type.kind == SToken::kWord && EqualsNoCase(type.text, "s")) {
      pValue->strText = data.text;
      return true;
    }
    if (type.kind == SToken::kWord && EqualsNoCase(type.text, "d")) {
      char* pEnd = nullptr;
      // Base 0 lets the prefix choose: "16" and "0x10" both give 16, while "010" gives 8.
      const unsigned long n = std::strtoul(data.text.c_str(), &pEnd, 0);
      // Empty text needs its own test, since strtoul stops at once on the terminator and would
      // pass as a complete number 0.
      if (data.text.empty() || *pEnd != '\0' || n > 0xFFFFFFFFul) return _Fail(data, "a number");
      pValue->bNumber = true;
      pValue->dwNumber = static_cast<std::uint32_t>(n);
      return true;
    }
    return _Fail(type, "a value type (s or d)");
  }

  // Keeps the first reason; always false.
  bool _Fail(const SToken& t, const char* pszWanted) {
    if (!m_bFailed) {
      m_bFailed = true;
      *m_pError = std::string("expected ") + pszWanted + " at offset " + std::to_string(t.offset);
    }
    return false;
  }

  // Only the position is put back. If the token is an unterminated quote, the failure stays
  // recorded and the next _Next meets the same quote again.
  SToken _Peek() {
    const size_t saved = m_pos;
    SToken t = _Next();
    m_pos = saved;
    return t;
  }

  SToken _Next() {
    while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) {
      ++m_pos;
    }
    const size_t start = m_pos;
    if (m_pos >= m_text.size()) return {SToken::kEnd, {}, start};
    const char c = m_text[m_pos];
    if (c == '{' || c == '}' || c == '=') {
      ++m_pos;
      return {c == '{' ? SToken::kOpen : c == '}' ? SToken::kClose : SToken::kEquals, {}, start};
    }
    if (c == '\'') {
      std::string text;
      // A doubled quote continues the token: 'it''s' gives it's, and 'a''b' is one token a'b, not
      // two.
      for (++m_pos; m_pos < m_text.size(); ++m_pos) {
        if (m_text[m_pos] != '\'') {
          text += m_text[m_pos];
        } else if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '\'') {
          text += '\'';  // '' stands for one quote
          ++m_pos;
        } else {
          ++m_pos;
          return {SToken::kQuoted, std::move(text), start};
        }
      }
      // Nothing after an unterminated quote may parse as a script.
      return _FailUnterminated(start);
    }
    // A quote ends a word too, so s'text' reads as the word s and a quoted text. The cases above
    // took out the delimiters, so the word has at least one character and the position moves on.
    while (m_pos < m_text.size() && !std::isspace(static_cast<unsigned char>(m_text[m_pos])) &&
           m_text[m_pos] != '{' && m_text[m_pos] != '}' && m_text[m_pos] != '=' &&
           m_text[m_pos] != '\'') {
      ++m_pos;
    }
    return {SToken::kWord, std::string(m_text.substr(start, m_pos - start)), start};
  }

  // Callers see kEnd and report it as an unexpected token, but _Fail leaves the message set here
  // in place.
  SToken _FailUnterminated(size_t start) {
    if (!m_bFailed) {
      m_bFailed = true;
      *m_pError = "unterminated quote at offset " + std::to_string(start);
    }
    m_pos = m_text.size();
    return {SToken::kEnd, {}, start};
  }

  // A view, not a copy: the text has to outlive the parser. Tokens own their strings.
  std::string_view m_text;
  std::string* m_pError;
  size_t m_pos = 0;
  bool m_bFailed = false;
};

}  // namespace

std::optional<std::vector<SRegScript>> ParseRegistryScript(
    std::string_view script, const std::map<std::string, std::string>& replacements,
    std::string* pError) {
  std::string error;
  // Lets both stages write their reason without testing for null when the caller wants none.
  std::string* pWhy = pError != nullptr ? pError : &error;
  const std::optional<std::string> text = Substitute(script, replacements, pWhy);
  if (!text) return std::nullopt;
  CParser parser(*text, pWhy);
  return parser.Parse();
}

#if defined(_WIN32)
#include "platform/Text.h"
#include "platform/UniqueHandle.h"

namespace {

std::wstring Wide(const std::string& utf8) {
  const Platform::WString w = Platform::Utf8ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

// Compares exactly, because the parser has already folded long names and letter case to the three
// short forms.
HKEY RootKey(const std::string& root) {
  if (root == "HKCU") return HKEY_CURRENT_USER;
  if (root == "HKLM") return HKEY_LOCAL_MACHINE;
  return HKEY_CLASSES_ROOT;
}

HRESULT SetValue(HKEY hKey, const SRegValue& value) {
  const std::wstring name = Wide(value.strName);
  // A null name addresses the key's default value.
  const wchar_t* pszName = value.strName.empty() ? nullptr : name.c_str();
  LONG nErr;
  if (value.bNumber) {
    const DWORD dw = value.dwNumber;
    nErr =
        RegSetValueExW(hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dw), sizeof dw);
  } else {
    const std::wstring text = Wide(value.strText);
    // REG_SZ data is sized in bytes with its terminator: "abc" is (3 + 1) * 2 = 8 bytes.
    nErr = RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  return HRESULT_FROM_WIN32(nErr);
}

// Judges the result of a deletion: an entry that was not there counts as removed.
bool Gone(LONG nErr) { return nErr == ERROR_SUCCESS || nErr == ERROR_FILE_NOT_FOUND; }

// Creates the key, then its values, then its children through the open handle. The first failure
// ends the walk, and what was written by then stays.
HRESULT Register(HKEY hParent, const SRegKey& key) {
  const std::wstring name = Wide(key.strName);
  // Must precede the creation, so old values and subkeys do not mix with the new ones. A key that
  // does not exist yet only makes this call fail.
  if (key.bForceRemove) RegDeleteTreeW(hParent, name.c_str());
  Platform::CUniqueHKey hKey;
  // Opens the key if it already exists, so registering twice works.
  const LONG nErr = RegCreateKeyExW(hParent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    hKey.put(), nullptr);
  if (nErr != ERROR_SUCCESS) return HRESULT_FROM_WIN32(nErr);
  for (const SRegValue& value : key.values) {
    RETURN_IF_FAILED(SetValue(hKey.get(), value));
  }
  for (const SRegKey& child : key.children) {
    RETURN_IF_FAILED(Register(hKey.get(), child));
  }
  return S_OK;
}

// Works from the leaves up, because RegDeleteKeyW refuses a key that still has subkeys.
HRESULT Unregister(HKEY hParent, const SRegKey& key) {
  const std::wstring name = Wide(key.strName);
  {
    // The block closes this handle before the key itself is deleted below.
    Platform::CUniqueHKey hKey;
    const LONG nErr = RegOpenKeyExW(hParent, name.c_str(), 0, KEY_ALL_ACCESS, hKey.put());
    if (nErr == ERROR_FILE_NOT_FOUND) return S_OK;
    if (nErr != ERROR_SUCCESS) return HRESULT_FROM_WIN32(nErr);
    for (const SRegKey& child : key.children) {
      RETURN_IF_FAILED(Unregister(hKey.get(), child));
    }
    // Named values go, but the key and its default value stay.
    if (key.bNoRemove) {
      for (const SRegValue& value : key.values) {
        if (value.strName.empty()) continue;
        const LONG nValErr = RegDeleteValueW(hKey.get(), Wide(value.strName).c_str());
        if (!Gone(nValErr)) return HRESULT_FROM_WIN32(nValErr);
      }
      return S_OK;
    }
    // Counted after the script's children were handled, so a child kept by NoRemove also keeps its
    // parent here, unless the parent is marked ForceRemove.
    DWORD nSubKeys = 0;
    if (RegQueryInfoKeyW(hKey.get(), nullptr, nullptr, nullptr, &nSubKeys, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        nSubKeys > 0 && !key.bForceRemove) {
      return S_OK;  // someone else's keys live below it
    }
  }
  const LONG nErr = key.bForceRemove ? RegDeleteTreeW(hParent, name.c_str())
                                     : RegDeleteKeyW(hParent, name.c_str());
  return Gone(nErr) ? S_OK : HRESULT_FROM_WIN32(nErr);
}

}  // namespace

// Handles scripts and keys in their written order and stops at the first failure, without undoing
// the keys before it.
HRESULT ApplyRegistryScript(const std::vector<SRegScript>& scripts, bool bRegister) {
  for (const SRegScript& script : scripts) {
    for (const SRegKey& key : script.keys) {
      RETURN_IF_FAILED(bRegister ? Register(RootKey(script.strRoot), key)
                                 : Unregister(RootKey(script.strRoot), key));
    }
  }
  return S_OK;
}
#endif
