// The font and title limit that follow from each user interface language.
#include "ui/theme_helper.h"

#include <gtest/gtest.h>

namespace {

TEST(ThemeHelperTest, FontsAndLimitsByLanguage) {
  struct Case {
    int language;
    const char* family;
    int size;
    int limit;
  };
  const Case cases[] = {
      {1033, "Noto Sans", 30, 11},        {1041, "Noto Sans CJK JP", 36, 9},
      {1042, "Noto Sans CJK KR", 36, 13}, {2052, "Noto Sans CJK SC", 33, 19},
      {1036, "Noto Sans", 30, 13},  // French: the row of any other language
  };
  for (const Case& c : cases) {
    const CThemeHelper theme(c.language);
    EXPECT_EQ(theme.GetFontFamily(), c.family) << c.language;
    EXPECT_EQ(theme.GetFontSize(), c.size) << c.language;
    EXPECT_EQ(theme.GetTitleLimit(), c.limit) << c.language;
  }
  EXPECT_EQ(CThemeHelper(1033).PixelSize(13), 13);
  EXPECT_EQ(CThemeHelper(1042).PixelSize(13), 16);
}

}  // namespace
