// The agent's settings files.
//
//   IniType 1  the agent's settings   <install folder>/config/krtagent.ini
//   IniType 2  the agent's export file <install folder>/config/krtexport.ini
//
// Every read parses the file afresh, since the agent and other viewer processes write it too; a
// missing file, section or key reads as the caller's default. Every write is atomic (temporary
// file, fsync, rename) and serialised across processes and threads by a lock file beside it, so
// two writers never lose each other's values.
//
// Thread safety: GetInstance and every operation may be called from any thread.
#pragma once

#include <string>

enum IniType : int {
  INI_TYPE_AGENT = 1,
  INI_TYPE_EXPORT = 2,
};

// Results of the operations. Callers may ignore them: the out value holds the default whenever
// the read did not find the key.
inline constexpr int kIniOk = 0;
inline constexpr int kIniNotFound = 2;
inline constexpr int kIniWriteFailed = 29;

class CIniBase {
 public:
  explicit CIniBase(int iniType) : iniType_(iniType) {}

  int GetProfileIntW(const std::string& section, const std::string& key, int defaultValue,
                     int* out) const;
  int GetProfileStringW(const std::string& section, const std::string& key,
                        const std::string& defaultValue, std::string* out) const;
  // `written` (may be null) tells whether the value reached the file.
  int SetProfileInt(const std::string& section, const std::string& key, int value,
                    bool* written) const;
  int SetProfileString(const std::string& section, const std::string& key, const std::string& value,
                       bool* written) const;

  // The real path of the file, "" when the install folder is unknown.
  std::string FilePath() const;

 private:
  int iniType_;
};

class CKRTIni {
 public:
  // The settings object of IniType 1 or 2; any other type gets the IniType 1 object. Never null;
  // owned by the process.
  static CIniBase* GetInstance(int iniType);
};
