// A user at the survey windows, for the survey flow's tests: answers each window and each message
// box from a script, and keeps what was shown. No display is needed.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/survey_ui.h"
#include "tests/test_util.h"

namespace testutil {

class FakeSurveyUi : public CSurveyUi {
 public:
  // A survey window as the user saw it: its settings and its page at the time it was shown.
  struct Window {
    SurveyWindowSpec spec;
    std::string page;
    int activations = 0;
  };

  // What the user does in the next survey window (in order; closing it without a post when
  // none is left), and at the next message box (OK when none is left).
  void AnswerWindow(int action, std::string postData) {
    std::lock_guard lock(mutex_);
    windowAnswers_.push_back(
        {action == ACTION_NONE ? IDCANCEL : IDOK, action, std::move(postData)});
  }
  void AnswerBox(int modalResult, int buttonResult = 0) {
    std::lock_guard lock(mutex_);
    boxAnswers_.push_back({modalResult, buttonResult});
  }
  // Runs while a survey window is open (on the flow's thread), before the user answers it.
  void WhileOpen(std::function<void(const SurveyWindowSpec&)> hook) {
    std::lock_guard lock(mutex_);
    whileOpen_ = std::move(hook);
  }

  std::vector<Window> Windows() const {
    std::lock_guard lock(mutex_);
    return windows_;
  }
  std::vector<MessageBoxSpec> Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
  }
  std::vector<int> BoxTypes() const {
    std::vector<int> types;
    for (const MessageBoxSpec& box : Boxes())
      types.push_back(box.type);
    return types;
  }

  std::unique_ptr<CSurveyWindow> CreateSurveyWindow(SurveyWindowSpec spec) override {
    return std::make_unique<FakeWindow>(this, std::move(spec));
  }
  MessageBoxOutcome ShowMessageBox(const MessageBoxSpec& spec) override {
    std::lock_guard lock(mutex_);
    boxes_.push_back(spec);
    if (boxAnswers_.empty()) return {IDOK, 0};
    MessageBoxOutcome answer = boxAnswers_.front();
    boxAnswers_.pop_front();
    return answer;
  }
  int GetTitleLimit() const override { return 11; }  // English

 private:
  class FakeWindow : public CSurveyWindow {
   public:
    FakeWindow(FakeSurveyUi* ui, SurveyWindowSpec spec) : ui_(ui), spec_(std::move(spec)) {}
    SurveyWindowOutcome DoModal() override {
      size_t index;
      std::function<void(const SurveyWindowSpec&)> hook;
      {
        std::lock_guard lock(ui_->mutex_);
        index = ui_->windows_.size();
        ui_->windows_.push_back({spec_, ReadFile(spec_.htmlPath), 0});
        index_ = index;
        hook = ui_->whileOpen_;
      }
      // The page is on the screen.
      if (spec_.pageShown) spec_.pageShown();
      if (hook) hook(spec_);
      std::lock_guard lock(ui_->mutex_);
      if (ui_->windowAnswers_.empty()) return {};
      SurveyWindowOutcome answer = ui_->windowAnswers_.front();
      ui_->windowAnswers_.pop_front();
      return answer;
    }
    void Activate() override {
      std::lock_guard lock(ui_->mutex_);
      ++ui_->windows_[index_].activations;
    }

   private:
    FakeSurveyUi* ui_;
    SurveyWindowSpec spec_;
    size_t index_ = 0;
  };

  mutable std::mutex mutex_;
  std::deque<SurveyWindowOutcome> windowAnswers_;
  std::deque<MessageBoxOutcome> boxAnswers_;
  std::function<void(const SurveyWindowSpec&)> whileOpen_;
  std::vector<Window> windows_;
  std::vector<MessageBoxSpec> boxes_;
};

}  // namespace testutil
