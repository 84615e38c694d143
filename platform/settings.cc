/*
 * Reads and writes keys of two INI files in the install folder's config folder, and the object's
 * type picks the file. Each call works out the path again through FilePath. The whole read or
 * write is then handed to platform::IniReadValue or IniWriteValue, so nothing is kept between
 * calls. Integers are read through the string read and then parsed, and written with
 * std::to_string through the string write. GetInstance hands out one function-local static object
 * per type.
 */
#include "platform/settings.h"

#include <climits>

#include "platform/file_util.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

constexpr char kConfigFolder[] = "config";

}  // namespace

std::string CIniBase::FilePath() const {
  // An unknown install folder gives an empty path, so every read returns the caller's default and
  // every write fails.
  const std::string folder = platform::GetDataPath(platform::kPathInstall);
  if (folder.empty()) return "";
  // Any type other than INI_TYPE_EXPORT, including values other than 1 and 2, selects
  // krtagent.ini.
  const char* name = iniType_ == INI_TYPE_EXPORT ? "krtexport.ini" : "krtagent.ini";
  return platform::JoinPath(platform::JoinPath(folder, kConfigFolder), name);
}

int CIniBase::GetProfileIntW(const std::string& section, const std::string& key, int defaultValue,
                             int* out) const {
  std::string text;
  // The empty default makes a missing key and an empty value look the same, and the digit check
  // below rejects both.
  const int status = GetProfileStringW(section, key, "", &text);
  // As the Windows profile API reads it: the leading integer, and the default when the key is
  // missing or holds no digits at all.
  const std::string_view trimmed = platform::Trim(text, " \t");
  // Only one sign character is skipped, so "-" alone or "+-5" reads as the default; "-7 seconds"
  // has signLength 1 and trimmed[1] is '7', so it goes on and reads as -7.
  const size_t signLength = !trimmed.empty() && (trimmed[0] == '-' || trimmed[0] == '+') ? 1 : 0;
  if (status != kIniOk || trimmed.size() <= signLength || trimmed[signLength] < '0' ||
      trimmed[signLength] > '9') {
    *out = defaultValue;
    // A key that exists but holds no leading digit also reports kIniNotFound.
    return kIniNotFound;
  }
  const long long value = platform::ParseLeadingInt(trimmed);
  *out = static_cast<int>(value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value);
  return kIniOk;
}

int CIniBase::GetProfileStringW(const std::string& section, const std::string& key,
                                const std::string& defaultValue, std::string* out) const {
  const std::string path = FilePath();
  std::optional<std::string> value;
  if (!path.empty()) value = platform::IniReadValue(path, section, key);
  if (!value) {
    *out = defaultValue;
    return kIniNotFound;
  }
  *out = std::move(*value);
  return kIniOk;
}

int CIniBase::SetProfileInt(const std::string& section, const std::string& key, int value,
                            bool* written) const {
  return SetProfileString(section, key, std::to_string(value), written);
}

int CIniBase::SetProfileString(const std::string& section, const std::string& key,
                               const std::string& value, bool* written) const {
  const std::string path = FilePath();
  // The && skips IniWriteValue entirely when there is no path.
  const bool ok = !path.empty() && platform::IniWriteValue(path, section, key, value);
  if (written) *written = ok;
  return ok ? kIniOk : kIniWriteFailed;
}

CIniBase* CKRTIni::GetInstance(int iniType) {
  static CIniBase agent(INI_TYPE_AGENT);
  static CIniBase exportFile(INI_TYPE_EXPORT);
  // Both statics are built on the first call, and C++ makes that first construction safe from
  // concurrent callers.
  return iniType == INI_TYPE_EXPORT ? &exportFile : &agent;
}
