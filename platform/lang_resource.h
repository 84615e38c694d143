// The language resources: every text the user sees, by numeric id, in the user interface
// language, and the program's images by numeric id.
//
// The resources lie in a folder "res" beside the agent's programs:
//   res/lang/<tag>.ini   texts, group [strings], one "<id>=<text>" per text (GKeyFile escapes:
//                        \s for a leading space, \n for a line break); tags en-US, ko-KR,
//                        ja-JP, zh-CN
//   res/img/<id>.png     images (or <id>.svg)
// The folder is found as the agent finds its own: the agent's folder for this architecture
// (install folder + bin/x64 or bin/ARM64) when it exists, else the folder of the running program.
//
// A text missing from the chosen language's table (or a table that is missing) is taken from
// the en-US table; a text missing there too is empty, and the caller goes on with it.
//
// Thread safety: Instance() is created on first use; afterwards the object is only read.
#pragma once

#include <string>
#include <unordered_map>

namespace platform {

class CLangResource {
 public:
  // The process-wide object: the folder rule above and the language of DetermineUiLanguageId.
  static const CLangResource& Instance();

  // Loads the tables of `languageId` and en-US from `resFolder` (the "res" folder).
  CLangResource(std::string resFolder, int languageId);

  // The text of `id`; "" when no table has it.
  std::string LoadString(int id) const;
  // The path of the image of `id`; "" when there is none.
  std::string LoadBitmap(int id) const;

  int languageId() const { return languageId_; }
  const std::string& folder() const { return folder_; }

  // The "res" folder that the rule above finds.
  static std::string ResourceFolder();

 private:
  std::string folder_;
  int languageId_;
  std::unordered_map<int, std::string> texts_;     // the chosen language
  std::unordered_map<int, std::string> fallback_;  // en-US
};

}  // namespace platform
