// Faults that agent-sim plays on purpose, so that the viewer's handling of a failing agent or
// server can be tried by hand and in tests.
//
// One fault is written "KIND[:ARGUMENT][,on=TARGET][,times=N]" (kFaultSyntaxHelp lists the
// kinds). TARGET limits the fault to one action ("get_server_time") or one request path
// ("/api/agent/krt/survey", with or without the "/server" prefix); N limits it to its first N
// uses, after which it is dropped.
//
// Thread safety: FaultSet may be used from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace agent_sim {

enum class FaultKind {
  kUnavailable,  // 503, with Retry-After when seconds are given
  kNotFound,     // 404
  kErrorCode,    // the normal answer with another error_code
  kNoAction,     // the revision table without one action
  kRevision,     // the revision table gives one action another revision
  kSlow,         // the answer comes late
  kGarbage,      // 200 with bytes that are not JSON
  kHang,         // no answer until the client gives up
  kClose,        // the connection is closed without an answer
};

struct Fault {
  FaultKind kind = FaultKind::kUnavailable;
  int retryAfterSec = -1;  // kUnavailable: the Retry-After value; -1 sends no header
  std::string errorCode;   // kErrorCode
  std::string action;      // kNoAction, kRevision: the action of the revision table
  std::string revision;    // kRevision: the revision the table gives
  int delayMs = 0;         // kSlow
  std::string target;      // "" for every request, "/..." for a path, else an action
  int remaining = -1;      // uses left; -1 for no limit
  std::string text;        // the text it was made from
};

// The syntax, for --help.
extern const char kFaultSyntaxHelp[];

// Reads one fault. False, with `error` set, when `text` is not one.
bool ParseFault(std::string_view text, Fault* fault, std::string* error);

// What one request meets: a delay, and perhaps a fault that replaces the normal answer.
struct FaultPlan {
  int delayMs = 0;
  bool replacesAnswer = false;
  Fault answer;                      // when replacesAnswer
  std::vector<std::string> applied;  // the texts of every fault used, for the record
};

// The revision table, action and revision text in order.
using RevisionTable = std::vector<std::pair<std::string, std::string>>;

// Revisions that a revision fault made the table give, by action.
using AdvertisedRevisions = std::map<std::string, int, std::less<>>;

class FaultSet {
 public:
  void Replace(std::vector<Fault> faults);
  void Append(std::vector<Fault> faults);
  void Clear();  // also forgets the advertised revisions
  // The texts of the faults in force, with the uses left when limited.
  std::vector<std::string> Describe() const;

  // The faults that a request for `action` ("" when it names none) on `path` meets, counted as
  // used: every slow fault adds its delay; the first of the others decides the answer.
  FaultPlan ForRequest(std::string_view path, std::string_view action);

  // Applies the faults on the revision table to `table`, counted as used; appends their texts to
  // `applied`.
  void AdjustRevisionTable(std::string_view path, RevisionTable* table,
                           std::vector<std::string>* applied);

  // The highest revision each action was given by a revision fault since the last Clear(): the
  // server then takes requests at that revision, as the table promised.
  AdvertisedRevisions Advertised() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  AdvertisedRevisions advertised_;
};

}  // namespace agent_sim
