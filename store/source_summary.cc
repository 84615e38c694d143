#include "store/source_summary.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <type_traits>
#include <vector>

namespace {

// The cache's text: a header, the time zone, then one entry per source file (its fields
// separated by kField), each of the three ended by kEntry, and "end" last (a cut text is not
// taken). Texts holding either separator are not kept; the documents' own texts cannot hold
// them, since XML does not allow those characters.
constexpr char kField = '\x1f';
constexpr char kEntry = '\x1e';
constexpr std::string_view kHeader = "quorell source summaries 1";
constexpr std::string_view kEnd = "end";
constexpr size_t kEntryFields = 16;
constexpr int64_t kSettledNs = int64_t{2} * 1000000000;

// Which groups of fields the document had.
constexpr unsigned kHasStart = 1, kHasEnd = 2, kHasShow = 4, kHasTitle = 8;

bool Carries(std::string_view text) {
  return text.find(kField) == std::string_view::npos && text.find(kEntry) == std::string_view::npos;
}

template <typename T>
bool ReadNumber(std::string_view text, T* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

// Splits `text` at `separator`; the last piece is what follows the last separator.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (size_t at; (at = text.find(separator, from)) != std::string_view::npos; from = at + 1)
    pieces.push_back(text.substr(from, at - from));
  pieces.push_back(text.substr(from));
  return pieces;
}

}  // namespace

void SourceSummary::ApplyTo(CSurvey* survey) const {
  if (hasStart) survey->SetStartTime(start);
  if (hasEnd) survey->SetEndTime(end);
  if (hasShow) {
    survey->SetCloseBtn(closeBtn);
    survey->SetTopMost(topmost);
    survey->SetShowScore(showScore);
    survey->SetRetakeSurvey(retakeSurvey);
    survey->SetPopupSurvey(popupSurvey);
  }
  if (hasTitle) survey->SetTitle(title);
}

namespace {

bool TakeIdentity(const struct stat& st, SourceFileIdentity* identity) {
  if (!S_ISREG(st.st_mode)) return false;
  identity->device = st.st_dev;
  identity->inode = st.st_ino;
  identity->size = static_cast<uint64_t>(st.st_size);
  identity->mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  identity->ctimeNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

}  // namespace

bool ReadSourceFileIdentity(const std::string& path, SourceFileIdentity* identity) {
  struct stat st;
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && TakeIdentity(st, identity);
}

void SourceSummaryCache::OpenFolder(const std::string& folder) {
  folderFd_ = platform::UniqueFd(
      folder.empty() ? -1 : ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  folder_ = folderFd_.valid() ? folder + '/' : std::string();
}

std::string_view SourceSummaryCache::KeyOf(const std::string& path) const {
  const std::string_view view(path);
  if (!folder_.empty() && view.size() > folder_.size() && view.starts_with(folder_) &&
      view.find('/', folder_.size()) == std::string_view::npos) {
    return view.substr(folder_.size());
  }
  return view;
}

bool SourceSummaryCache::Identify(const std::string& path, SourceFileIdentity* identity) {
  const std::string_view key = KeyOf(path);
  if (key.size() == path.size()) return ReadSourceFileIdentity(path, identity);
  if (const Entry* entry = Lookup(key); entry && entry->found != 0) {
    *identity = entry->current;
    return entry->found > 0;
  }
  return IdentityInFolder(key.data(), identity);  // the key is the path's end
}

bool SourceSummaryCache::IdentityInFolder(const char* name, SourceFileIdentity* identity) const {
  struct stat st;
  return folderFd_.valid() && ::fstatat(folderFd_.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         TakeIdentity(st, identity);
}

void SourceSummaryCache::IdentifyAll() {
  for (Entry& entry : entries_) {
    const bool there = entry.key.find('/') == std::string::npos
                           ? IdentityInFolder(entry.key.c_str(), &entry.current)
                           : ReadSourceFileIdentity(entry.key, &entry.current);
    entry.found = there ? 1 : -1;
  }
}

std::string SourceSummaryCache::LocalZone() {
  const char* tz = std::getenv("TZ");
  std::string zone = "TZ=";
  if (tz) zone += tz;
  // The zone file the C library reads when TZ names none (or names this one).
  struct stat st;
  if (::stat("/etc/localtime", &st) == 0) {
    zone += ' ' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
            std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
            std::to_string(st.st_mtim.tv_nsec);
  }
  return Carries(zone) ? zone : std::string();
}

bool SourceSummaryCache::Parse(std::string_view text) {
  entries_.clear();
  added_.clear();
  next_ = asked_ = 0;
  put_ = false;
  const std::vector<std::string_view> records = Split(text, kEntry);
  const std::string zone = LocalZone();
  if (records.size() < 3 || records.front() != kHeader || records[1] != zone || zone.empty() ||
      records.back() != kEnd) {
    return false;
  }
  entries_.reserve(records.size() - 3);
  for (size_t n = 2; n + 1 < records.size(); ++n) {
    const std::vector<std::string_view> f = Split(records[n], kField);
    Entry& entry = entries_.emplace_back();
    entry.key = f.empty() ? std::string_view() : f[0];
    SourceFileIdentity& id = entry.identity;
    SourceSummary& s = entry.summary;
    unsigned flags = 0;
    if (f.size() != kEntryFields || f[0].empty() || !ReadNumber(f[1], &id.device) ||
        !ReadNumber(f[2], &id.inode) || !ReadNumber(f[3], &id.size) ||
        !ReadNumber(f[4], &id.mtimeNs) || !ReadNumber(f[5], &id.ctimeNs) ||
        !ReadNumber(f[7], &flags) || !ReadNumber(f[8], &s.start) || !ReadNumber(f[9], &s.end) ||
        !ReadNumber(f[10], &s.closeBtn) || !ReadNumber(f[11], &s.topmost) ||
        !ReadNumber(f[12], &s.showScore) || !ReadNumber(f[13], &s.retakeSurvey) ||
        !ReadNumber(f[14], &s.popupSurvey)) {
      entries_.clear();
      return false;
    }
    s.documentId = f[6];
    s.hasStart = flags & kHasStart;
    s.hasEnd = flags & kHasEnd;
    s.hasShow = flags & kHasShow;
    s.hasTitle = flags & kHasTitle;
    s.title = f[15];
  }
  // Written in key order, each key once; a text that is not is not taken.
  for (size_t n = 1; n < entries_.size(); ++n) {
    if (!(entries_[n - 1].key < entries_[n].key)) {
      entries_.clear();
      return false;
    }
  }
  return true;
}

std::string SourceSummaryCache::Print() const {
  std::string text(kHeader);
  text += kEntry;
  text += LocalZone();
  text += kEntry;
  auto field = [&text](const auto& value) {
    if constexpr (std::is_convertible_v<decltype(value), std::string_view>) {
      text += value;
    } else {
      text += std::to_string(value);
    }
    text += kField;
  };
  // The entries asked about, and those put, in key order (those put after those parsed).
  std::vector<const Entry*> kept;
  kept.reserve(entries_.size() + added_.size());
  for (const Entry& entry : entries_) {
    if (entry.asked) kept.push_back(&entry);
  }
  for (const Entry& entry : added_)
    kept.push_back(&entry);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Entry* a, const Entry* b) { return a->key < b->key; });
  for (size_t n = 0; n < kept.size(); ++n) {
    const Entry* entry = kept[n];
    // Of one key, the entry put last.
    if (n + 1 < kept.size() && kept[n + 1]->key == entry->key) continue;
    const SourceFileIdentity& id = entry->identity;
    const SourceSummary& s = entry->summary;
    const unsigned flags = (s.hasStart ? kHasStart : 0) | (s.hasEnd ? kHasEnd : 0) |
                           (s.hasShow ? kHasShow : 0) | (s.hasTitle ? kHasTitle : 0);
    field(entry->key);
    field(id.device);
    field(id.inode);
    field(id.size);
    field(id.mtimeNs);
    field(id.ctimeNs);
    field(s.documentId);
    field(flags);
    field(s.start);
    field(s.end);
    field(s.closeBtn);
    field(s.topmost);
    field(s.showScore);
    field(s.retakeSurvey);
    field(s.popupSurvey);
    text += s.title;
    text += kEntry;
  }
  text += kEnd;
  return text;
}

bool SourceSummaryCache::Changed() const {
  return put_ || asked_ < entries_.size();
}

SourceSummaryCache::Entry* SourceSummaryCache::Lookup(std::string_view key) {
  // Identify and Find ask for the same entry one after the other.
  if (next_ > 0 && next_ <= entries_.size() && entries_[next_ - 1].key == key) {
    return &entries_[next_ - 1];
  }
  if (next_ < entries_.size() && entries_[next_].key == key) return &entries_[next_++];
  const auto at =
      std::lower_bound(entries_.begin(), entries_.end(), key,
                       [](const Entry& entry, std::string_view k) { return entry.key < k; });
  if (at == entries_.end() || at->key != key) return nullptr;
  next_ = static_cast<size_t>(at - entries_.begin()) + 1;
  return &*at;
}

const SourceSummary* SourceSummaryCache::Find(const std::string& path,
                                              const SourceFileIdentity& identity) {
  Entry* entry = Lookup(KeyOf(path));
  if (!entry || !(entry->identity == identity)) return nullptr;
  if (!entry->asked) {
    entry->asked = true;
    ++asked_;
  }
  return &entry->summary;
}

void SourceSummaryCache::Put(const std::string& path, const SourceFileIdentity& identity,
                             SourceSummary summary) {
  if (path.empty() || !Carries(path) || !Carries(summary.documentId) || !Carries(summary.title)) {
    return;
  }
  // A file's times move in ticks of the clock: one rewritten in place within the tick of the
  // version read, at the same size, would keep its identity. A file modified in the last
  // seconds is not kept until it has been still for longer than a tick.
  const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  if (identity.mtimeNs > nowNs - kSettledNs) return;
  const std::string_view key = KeyOf(path);
  Entry* entry = Lookup(key);
  if (!entry) {
    entry = &added_.emplace_back();
    entry->key = key;
  } else if (!entry->asked) {
    ++asked_;
  }
  entry->identity = identity;
  entry->summary = std::move(summary);
  entry->asked = true;
  put_ = true;
}
