// The CoreFoundation calls the programs make, written from Apple's reference
// (Preferences Utilities, CFString, CFNumber, CFBoolean, CFArray, CFType) and
// served from property-list files, as macOS keeps preferences:
//   forced (managed): $TARN_STANDIN_MANAGED_PREFERENCES/<application ID>.plist,
//     the folder standing for "/Library/Managed Preferences" (its default,
//     which Linux does not have: no value is forced);
//   the user's own: $HOME/Library/Preferences/<application ID>.plist.
// Differs from macOS: only XML property lists are read (not binary ones);
// no per-user managed folder, ByHost, global or /Library/Preferences domain;
// files are read at every call, not cached by cfprefsd; a file that is not a
// property list is taken as empty, as macOS ignores it; type IDs are the
// stand-in's own numbers; strings are kept as UTF-8, and only the UTF-8
// encoding is served (others give NULL or false).
#include <CoreFoundation/CoreFoundation.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum TypeId : CFTypeID { kString = 7, kBoolean, kNumber, kArray, kDictionary, kData, kDate };

// Every object of the stand-in; the opaque CF types point at one.
struct Object {
  CFTypeID type;
  std::atomic<long> references{1};
  bool immortal = false;
  std::string text;  // string: UTF-8
  bool boolean = false;
  bool isFloat = false;
  std::int64_t integer = 0;
  double real = 0;
  std::vector<const Object*> items;  // array: each owned by the array

  explicit Object(CFTypeID t, bool value = false, bool forever = false) : type(t), immortal(forever), boolean(value) {}
};

const Object* object(CFTypeRef ref) { return static_cast<const Object*>(ref); }

void release(const Object* o) {
  if (o->immortal || --const_cast<Object*>(o)->references > 0) return;
  for (const Object* item : o->items) release(item);
  delete o;
}

// kCFBooleanTrue and kCFBooleanFalse: never freed.
Object kTrue(kBoolean, true, true);
Object kFalse(kBoolean, false, true);

// The UTF-16 units of valid UTF-8, or -1 where it is not valid.
long utf16Length(std::string_view s) {
  long units = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return -1;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return -1;
    }
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

std::string content(const xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

bool named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* nextElement(const xmlNode* node) {
  while (node && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}

// One value of a property list (plist(5)), or nullptr for one it cannot take.
const Object* fromPlist(const xmlNode* node) {
  if (named(node, "true")) return &kTrue;
  if (named(node, "false")) return &kFalse;
  auto* o = new Object(kString);
  const std::string text = content(node);
  char* end = nullptr;
  errno = 0;
  if (named(node, "string")) {
    o->text = text;
  } else if (named(node, "integer")) {
    o->type = kNumber;
    o->integer = std::strtoll(text.c_str(), &end, 10);
  } else if (named(node, "real")) {
    o->type = kNumber;
    o->isFloat = true;
    o->real = std::strtod(text.c_str(), &end);
  } else if (named(node, "array")) {
    o->type = kArray;
    for (const xmlNode* item = nextElement(node->children); item; item = nextElement(item->next)) {
      const Object* value = fromPlist(item);
      if (!value) {
        release(o);
        return nullptr;
      }
      o->items.push_back(value);
    }
  } else if (named(node, "dict") || named(node, "data") || named(node, "date")) {
    // Values that no caller here reads: only their type is served.
    o->type = named(node, "dict") ? kDictionary : named(node, "data") ? kData : kDate;
  } else {
    release(o);
    return nullptr;
  }
  if (end && (errno != 0 || end == text.c_str() || *end != '\0')) {
    release(o);
    return nullptr;
  }
  return o;
}

// The value of `key` in the property-list file at `path`: a new reference,
// or nullptr where the file, the key or its value is not there.
const Object* plistValue(const std::string& path, std::string_view key) {
  xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return nullptr;
  const Object* found = nullptr;
  const xmlNode* root = xmlDocGetRootElement(doc);
  const xmlNode* dict = root && named(root, "plist") ? nextElement(root->children) : nullptr;
  if (dict && named(dict, "dict")) {
    for (const xmlNode* k = nextElement(dict->children); k && !found; k = nextElement(k->next)) {
      const xmlNode* value = nextElement(k->next);
      if (!value) break;
      if (named(k, "key") && content(k) == key) found = fromPlist(value);
      k = value;
    }
  }
  xmlFreeDoc(doc);
  return found;
}

std::string managedFile(std::string_view application) {
  const char* folder = std::getenv("TARN_STANDIN_MANAGED_PREFERENCES");
  return std::string(folder && *folder ? folder : "/Library/Managed Preferences") + "/" + std::string(application) +
         ".plist";
}

std::string userFile(std::string_view application) {
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/Library/Preferences/" + std::string(application) + ".plist";
}

std::string_view utf8(CFStringRef s) { return object(s)->text; }

}  // namespace

extern "C" {

// A synonym for NULL, as on macOS.
const CFAllocatorRef kCFAllocatorDefault = nullptr;

void CFRelease(CFTypeRef cf) {
  if (!cf) std::abort();  // macOS crashes on CFRelease(NULL) too
  release(object(cf));
}

CFTypeID CFGetTypeID(CFTypeRef cf) { return object(cf)->type; }
CFTypeID CFStringGetTypeID(void) { return kString; }
CFTypeID CFBooleanGetTypeID(void) { return kBoolean; }
CFTypeID CFNumberGetTypeID(void) { return kNumber; }
CFTypeID CFArrayGetTypeID(void) { return kArray; }

// NULL for bytes that are not valid in the encoding. An external
// representation may begin with a byte order mark, which is not kept.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean isExternalRepresentation) {
  if (encoding != kCFStringEncodingUTF8 || numBytes < 0) return nullptr;
  std::string_view s(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(numBytes));
  if (isExternalRepresentation && s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  if (utf16Length(s) < 0) return nullptr;
  auto* o = new Object(kString);
  o->text = s;
  return reinterpret_cast<CFStringRef>(o);
}

// In UTF-16 code units, as macOS counts.
CFIndex CFStringGetLength(CFStringRef theString) { return utf16Length(utf8(theString)); }

// A UTF-16 unit takes at most 3 bytes of UTF-8; kCFNotFound (-1) past CFIndex.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  if (encoding != kCFStringEncodingUTF8 || length < 0 || length > LONG_MAX / 3) return -1;
  return length * 3;
}

// False, and the buffer left undefined, when the text and its NUL do not fit.
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
  const std::string_view s = utf8(theString);
  if (encoding != kCFStringEncodingUTF8 || bufferSize < 0 || s.size() >= static_cast<std::size_t>(bufferSize)) {
    return false;
  }
  std::memcpy(buffer, s.data(), s.size());
  buffer[s.size()] = '\0';
  return true;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) { return object(boolean)->boolean; }

Boolean CFNumberIsFloatType(CFNumberRef number) { return object(number)->isFloat; }

// Served for kCFNumberSInt64Type only. A real is stored truncated, and false
// says the conversion lost something.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
  if (theType != kCFNumberSInt64Type) return false;
  const Object* o = object(number);
  if (!o->isFloat) {
    *static_cast<std::int64_t*>(valuePtr) = o->integer;
    return true;
  }
  if (!(o->real >= -9.2e18 && o->real <= 9.2e18)) return false;
  const auto truncated = static_cast<std::int64_t>(o->real);
  *static_cast<std::int64_t*>(valuePtr) = truncated;
  return static_cast<double>(truncated) == o->real;
}

CFIndex CFArrayGetCount(CFArrayRef theArray) { return static_cast<CFIndex>(object(theArray)->items.size()); }

// Not retained: the array keeps it (the Get rule).
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
  return object(theArray)->items.at(static_cast<std::size_t>(idx));
}

// A forced value wins over the user's own; the caller releases it (the Copy
// rule).
CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID) {
  if (const Object* forced = plistValue(managedFile(utf8(applicationID)), utf8(key))) return forced;
  return plistValue(userFile(utf8(applicationID)), utf8(key));
}

// Forced: set by an administrator (a configuration profile), which the user
// cannot change.
Boolean CFPreferencesAppValueIsForced(CFStringRef key, CFStringRef applicationID) {
  const Object* forced = plistValue(managedFile(utf8(applicationID)), utf8(key));
  if (!forced) return false;
  release(forced);
  return true;
}

}  // extern "C"
