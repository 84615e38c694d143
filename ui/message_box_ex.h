// CMessageBoxEx: every message the user sees, in twelve fixed types.
//
//   type  icon  text                                   buttons        use
//      1  341   1617                                   OK (3)         submission finished
//      2  341   1618 with the number                   OK, Cancel     more surveys are waiting
//      3  340   1622, a blank line, the text           OK (3)         expired surveys, listed
//      4  340   1628 with the number                   OK (3)         expired at submission
//      5  342   1623                                   OK, Cancel     save for later?
//      6  342   1624                                   OK (3)         answers missing
//      7  341   1617; 1619 and the score (see below)   OK (3)         finished, with the score
//      8  341   1617                                   Retake, Done   finished, retake offered
//      9  341   as type 7                              Retake, Done   with score and retake
//     10  342   1625                                   OK, Cancel     close the survey?
//     11  342   1627                                   OK (3)         a submit that was not stored
//     12  340   1622                                   OK (3)         an ended survey opened
//
// Numbers are text ids of the language tables; 1618, 1620 and 1629 are in the plural form of
// their number (CLangResource::LoadCountedString). The score is "85 of 100 points" (1629) with a
// second row "Right answers" (1630) "4 of 5" (1631) when the most points are known
// (SetScoreOutOf), else "85 points" (1620). DoModal returns IDOK (1) for OK, Retake and Done
// and IDCANCEL (2) for Cancel, the close button and Escape; GetButtonResult then tells Retake (1)
// from Done (2); it is 0 otherwise.
//
// The box is 410 pixels wide; its controls sit at the pixel positions of the original layout.
// A text longer than its place (some languages need more lines) makes the box taller rather
// than cutting it.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "ui/svy_dialog_frame.h"

class CBitmapButtonEx;
class CColorStatic;

class CMessageBoxEx : public CSvyDialogFrame {
 public:
  explicit CMessageBoxEx(CSvyDialogFrame* parent = nullptr);
  ~CMessageBoxEx() override;

  void SetMessage(int type, int number = 0, const std::string& text = "");
  void SetScore(int score) { score_ = score; }
  // The most points there were, and how many of the questions that have a right answer
  // (`scored`) were answered right; nothing more is shown while `scored` is 0.
  void SetScoreOutOf(int maximum, int right, int scored) {
    maximum_ = maximum;
    right_ = right;
    scored_ = scored;
  }
  void SetLineCount(int lines) { lineCount_ = lines; }
  int GetButtonResult() const { return buttonResult_; }

  // What the box shows, for tests and the log: the message, the score and the right answers.
  std::string GetMessageText() const;
  std::string GetScoreText() const;
  std::string GetRightAnswersText() const { return rightText_; }
  // The message's lines as the box shows them: broken at the table's own line breaks and where
  // the box wrapped it (while the box is shown).
  std::vector<std::string> GetMessageLines() const;

  // Text ids and their layout for a type; exposed for tests.
  static int WindowHeight(int type, int lineCount);
  static int ButtonTop(int type, int lineCount);

 protected:
  bool OnInitDialog() override;
  void OnFirstShow() override;

 private:
  void AddButton(int index, int captionId, const int (&images)[4], int x, int y);
  void OnButton(int index);
  void AddScoreRow(std::unique_ptr<CColorStatic>* label, const std::string& labelText,
                   std::unique_ptr<CColorStatic>* value, const std::string& valueText,
                   int valuePixels, int y);

  int type_ = 1;
  int number_ = 0;
  std::string text_;
  int score_ = 0;
  int maximum_ = 0;
  int right_ = 0;
  int scored_ = 0;
  int lineCount_ = 0;
  int buttonResult_ = 0;
  std::string messageText_;
  std::string scoreText_;
  std::string rightText_;
  std::unique_ptr<CColorStatic> message_;  // control 1000
  std::unique_ptr<CColorStatic> scoreValue_;
  std::unique_ptr<CColorStatic> scoreLabel_;
  std::unique_ptr<CColorStatic> rightValue_;
  std::unique_ptr<CColorStatic> rightLabel_;
  std::unique_ptr<CBitmapButtonEx> buttons_[5];  // ids 1 to 5
};
