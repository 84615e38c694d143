/*
 * Parses fault descriptions from the command line and holds them in a FaultSet that the simulated
 * server consults for each request. ParseFault splits "KIND[:ARGUMENT]" from its comma-separated
 * qualifiers and fills a Fault. FaultSet keeps its list under one mutex, so request handling and
 * calls that replace, append or clear faults can run on different threads. ForRequest turns delay
 * and answer faults into a FaultPlan, and AdjustRevisionTable applies the two table faults to a
 * revision table and records the highest revision it has given each action. Both count down
 * limited faults and drop the used-up ones.
 */
#include "tools/agent-sim/faults.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "tools/agent-sim/server_api.h"

namespace agent_sim {

const char kFaultSyntaxHelp[] =
    "A fault is KIND[:ARGUMENT][,on=TARGET][,times=N]:\n"
    "  503[:SECONDS]         answer 503, with \"Retry-After: SECONDS\" when SECONDS is given\n"
    "  404                   answer 404\n"
    "  error-code:TEXT       the normal answer with error_code TEXT; what the request\n"
    "                        reports (a display, results) is not kept\n"
    "  no-action:ACTION      the revision table leaves out ACTION\n"
    "  revision:ACTION=N     the revision table gives ACTION the revision N (0, 3, ...)\n"
    "  slow:MS               the answer comes MS milliseconds late\n"
    "  garbage               answer 200 with bytes that are not JSON\n"
    "  hang                  answer nothing until the client gives up (or agent-sim stops)\n"
    "  close                 close the connection without an answer\n"
    "on=TARGET limits the fault to one action (on=get_server_time) or one request path\n"
    "(on=/api/agent/krt/survey, on=/agent/metadatas); times=N to its first N uses. The revision\n"
    "table faults act on get_action_revision answers. Slow faults add up; of the other answer\n"
    "faults that a request meets, the first given decides the answer.\n";

namespace {

// Bounds for the 503 SECONDS and the slow MS (also the cap on a summed delay) and for times=N;
// kMaxTimes also bounds a revision N in both directions.
constexpr int kMaxRetryAfterSec = 86400;
constexpr int kMaxDelayMs = 600000;
constexpr int kMaxTimes = 1000000;

// A decimal integer in [low, high], the whole text.
bool ParseInt(std::string_view text, int low, int high, int* value) {
  // Parsed into a local, so *value is left unchanged when false is returned.
  int parsed = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
  if (text.empty() || ec != std::errc() || ptr != end || parsed < low || parsed > high) {
    return false;
  }
  *value = parsed;
  return true;
}

bool IsPrintableText(std::string_view text) {
  // Refuses empty text and any control character below 0x20 or DEL; bytes from 0x80 up pass, so
  // UTF-8 text is accepted.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
  });
}

bool CheckAction(std::string_view action, std::string_view text, std::string* error) {
  if (IsKnownAction(action)) return true;
  *error = "fault \"" + std::string(text) + "\": unknown action \"" + std::string(action) + "\"";
  return false;
}

// Reads the kind and its argument.
bool ParseKind(std::string_view kind, std::string_view argument, bool hasArgument,
               std::string_view text, Fault* fault, std::string* error) {
  // Sets the error, prefixed with the whole fault text, and returns false, so each branch can
  // return it directly.
  auto fail = [&](const std::string& why) {
    *error = "fault \"" + std::string(text) + "\": " + why;
    return false;
  };
  // For kinds that take nothing: "404" passes, but "404:" is refused, because a colon with an
  // empty argument still counts as an argument.
  auto noArgument = [&](FaultKind value) {
    if (hasArgument) return fail(std::string(kind) + " takes no argument");
    fault->kind = value;
    return true;
  };
  if (kind == "503") {
    fault->kind = FaultKind::kUnavailable;
    // Without ":SECONDS", retryAfterSec keeps the value the Fault was built with.
    if (hasArgument && !ParseInt(argument, 0, kMaxRetryAfterSec, &fault->retryAfterSec)) {
      return fail("SECONDS must be a whole number from 0 to " + std::to_string(kMaxRetryAfterSec));
    }
    return true;
  }
  if (kind == "404") return noArgument(FaultKind::kNotFound);
  if (kind == "garbage") return noArgument(FaultKind::kGarbage);
  if (kind == "hang") return noArgument(FaultKind::kHang);
  if (kind == "close") return noArgument(FaultKind::kClose);
  if (kind == "error-code") {
    // Refuses an empty TEXT and one with control characters.
    if (!IsPrintableText(argument)) return fail("error-code needs a TEXT");
    fault->kind = FaultKind::kErrorCode;
    fault->errorCode = std::string(argument);
    return true;
  }
  if (kind == "no-action") {
    if (!CheckAction(argument, text, error)) return false;
    fault->kind = FaultKind::kNoAction;
    fault->action = std::string(argument);
    return true;
  }
  if (kind == "revision") {
    // Splits at the first '=', so in "revision:a=b=3" the N is "b=3", which is refused.
    const size_t equals = argument.find('=');
    if (equals == std::string_view::npos) return fail("revision needs ACTION=N");
    int revision = 0;
    const std::string_view number = argument.substr(equals + 1);
    // The number is checked before the action, so "revision:bad=x" reports the number.
    if (!ParseInt(number, -kMaxTimes, kMaxTimes, &revision)) return fail("N must be a number");
    if (!CheckAction(argument.substr(0, equals), text, error)) return false;
    fault->kind = FaultKind::kRevision;
    fault->action = std::string(argument.substr(0, equals));
    // Stored in normalized form: "revision:x=007" stores "7".
    fault->revision = std::to_string(revision);
    return true;
  }
  if (kind == "slow") {
    // The kind is set only once the delay is valid.
    if (!ParseInt(argument, 1, kMaxDelayMs, &fault->delayMs)) {
      return fail("slow needs MS from 1 to " + std::to_string(kMaxDelayMs));
    }
    fault->kind = FaultKind::kSlow;
    return true;
  }
  return fail("unknown kind \"" + std::string(kind) + "\"");
}

bool IsTableFault(const Fault& fault) {
  // Table faults act only in AdjustRevisionTable; ForRequest skips them.
  return fault.kind == FaultKind::kNoAction || fault.kind == FaultKind::kRevision;
}

bool Matches(const Fault& fault, std::string_view path, std::string_view action) {
  // A remaining count of 0 means used up. A target that starts with '/' must equal the request
  // path exactly; any other target must equal the action.
  if (fault.remaining == 0) return false;
  if (fault.target.empty()) return true;
  return fault.target[0] == '/' ? fault.target == path : fault.target == action;
}

void Use(Fault* fault, std::vector<std::string>* applied) {
  // A negative count is never decremented, so that fault never runs out; each use is recorded by
  // the fault's original text.
  if (fault->remaining > 0) --fault->remaining;
  applied->push_back(fault->text);
}

void DropUsedUp(std::vector<Fault>* faults) {
  std::erase_if(*faults, [](const Fault& fault) { return fault.remaining == 0; });
}

}  // namespace

bool ParseFault(std::string_view text, Fault* fault, std::string* error) {
  // Built in a local and moved out only on success, so *fault is unchanged when parsing fails.
  Fault parsed;
  parsed.text = std::string(text);
  std::string_view rest = text;
  // Only the first comma separates the head from the qualifiers, and the colon is looked for in
  // the head alone, so in "error-code:a,b" the TEXT is "a" and "b" is treated as a qualifier.
  const size_t comma = rest.find(',');
  const std::string_view head = rest.substr(0, comma);
  rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  const size_t colon = head.find(':');
  const bool hasArgument = colon != std::string_view::npos;
  if (!ParseKind(head.substr(0, colon), hasArgument ? head.substr(colon + 1) : std::string_view(),
                 hasArgument, text, &parsed, error)) {
    return false;
  }

  bool hasTarget = false;
  bool hasTimes = false;
  // comma never changes inside the loop; it only tells whether any qualifier follows. The loop
  // ends after the last comma, and a trailing comma leaves an empty qualifier, which is refused.
  while (comma != std::string_view::npos) {
    const size_t next = rest.find(',');
    const std::string_view qualifier = rest.substr(0, next);
    const size_t equals = qualifier.find('=');
    const std::string_view key = qualifier.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : qualifier.substr(equals + 1);
    // "on" without '=' and a second on= both fall through to the error branch below.
    if (key == "on" && equals != std::string_view::npos && !hasTarget) {
      hasTarget = true;
      parsed.target = std::string(value);
      // A path may be given as the viewer addresses it, through "/server".
      if (parsed.target.starts_with("/server/")) parsed.target.erase(0, kServerPrefix.size());
      const bool known =
          parsed.target.starts_with("/") ? IsKnownPath(parsed.target) : IsKnownAction(value);
      if (!known) {
        *error = "fault \"" + std::string(text) + "\": on=" + std::string(value) +
                 " names no action or request path";
        return false;
      }
    } else if (key == "times" && !hasTimes) {
      hasTimes = true;
      // times=0 is refused; without times, the count the Fault was built with stays.
      if (!ParseInt(value, 1, kMaxTimes, &parsed.remaining)) {
        *error = "fault \"" + std::string(text) + "\": times needs a whole number from 1";
        return false;
      }
    } else {
      *error = "fault \"" + std::string(text) + "\": unknown or repeated \"" +
               std::string(qualifier) + "\" (on=TARGET and times=N may follow, once each)";
      return false;
    }
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  *fault = std::move(parsed);
  return true;
}

void FaultSet::Replace(std::vector<Fault> faults) {
  // Replaces every fault but keeps the advertised revisions, which only Clear empties.
  std::lock_guard lock(mutex_);
  faults_ = std::move(faults);
}

void FaultSet::Append(std::vector<Fault> faults) {
  std::lock_guard lock(mutex_);
  for (Fault& fault : faults)
    faults_.push_back(std::move(fault));
}

void FaultSet::Clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  advertised_.clear();
}

AdvertisedRevisions FaultSet::Advertised() const {
  std::lock_guard lock(mutex_);
  return advertised_;
}

std::vector<std::string> FaultSet::Describe() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const Fault& fault : faults_) {
    // Faults with a negative count are listed by their text alone; the others add a count, such as
    // "slow:50,times=2 (2 uses left)".
    texts.push_back(fault.remaining < 0 ? fault.text
                                        : fault.text + " (" + std::to_string(fault.remaining) +
                                              (fault.remaining == 1 ? " use" : " uses") + " left)");
  }
  return texts;
}

// Every matching slow fault adds its delay, and the sum is capped at kMaxDelayMs. Only the first
// matching answer fault in list order replaces the answer; later ones are neither applied nor
// counted down.
FaultPlan FaultSet::ForRequest(std::string_view path, std::string_view action) {
  std::lock_guard lock(mutex_);
  FaultPlan plan;
  for (Fault& fault : faults_) {
    if (IsTableFault(fault) || !Matches(fault, path, action)) continue;
    if (fault.kind == FaultKind::kSlow) {
      plan.delayMs = std::min(kMaxDelayMs, plan.delayMs + fault.delayMs);
    } else if (!plan.replacesAnswer) {
      plan.replacesAnswer = true;
      // The plan takes a copy, made before Use counts down the stored fault, so the copy keeps the
      // count from before this use.
      plan.answer = fault;
    } else {
      continue;  // a later answer fault is not used
    }
    Use(&fault, &plan.applied);
  }
  // Used-up faults are removed while the lock is still held, so no later request sees them.
  DropUsedUp(&faults_);
  return plan;
}

// Table faults are matched against the path and the fixed revision action; each matching fault
// counts as used, even when its action is not in the table.
void FaultSet::AdjustRevisionTable(std::string_view path, RevisionTable* table,
                                   std::vector<std::string>* applied) {
  std::lock_guard lock(mutex_);
  for (Fault& fault : faults_) {
    if (!IsTableFault(fault) || !Matches(fault, path, kActionRevisionAction)) continue;
    if (fault.kind == FaultKind::kNoAction) {
      std::erase_if(*table, [&](const auto& entry) { return entry.first == fault.action; });
    } else {
      for (auto& entry : *table) {
        if (entry.first != fault.action) continue;
        entry.second = fault.revision;
        // advertised_ keeps the largest revision each action has been given; a new entry starts at
        // 0, so a negative revision on its own records 0.
        int& highest = advertised_[fault.action];
        highest = std::max(highest, std::stoi(fault.revision));
      }
    }
    Use(&fault, applied);
  }
  DropUsedUp(&faults_);
}

}  // namespace agent_sim
