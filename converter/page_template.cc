/*
 * Cuts template text into fragments, each a list of pieces, where a piece is a literal and an
 * optional slot, all as views into the text. Render walks one fragment's pieces and fills each
 * slot by name, escaping text slots and copying markup slots. BuiltIn parses the built-in template
 * once. Parse assigns fragments_ only on success, so a failed Parse leaves the earlier content in
 * place.
 */
#include "converter/page_template.h"

#include "converter/html_text.h"
#include "converter/page_resources.h"

namespace converter {
namespace {

// Both marks count only at the start of a line; the fragment mark includes its space.
constexpr std::string_view kFragmentMark = "@@ ";
constexpr std::string_view kCommentMark = "##";

// Gives -1 for a name that is not in kFragmentNames.
int FragmentIndex(std::string_view name) {
  for (size_t i = 0; i < std::size(kFragmentNames); ++i) {
    if (name == kFragmentNames[i]) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

const PageTemplate& PageTemplate::BuiltIn() {
  // A function-local static is made once, even with several threads. The heap object is never
  // freed, so it outlives static destruction. The parse error text is dropped.
  static const PageTemplate* const builtIn = [] {
    auto* parsed = new PageTemplate;
    std::string error;
    if (!parsed->Parse(kPageTemplate, &error)) *parsed = PageTemplate();
    return parsed;
  }();
  return *builtIn;
}

bool PageTemplate::Parse(std::string_view text, std::string* error) {
  std::vector<std::vector<Piece>> fragments(static_cast<size_t>(Fragment::kCount));
  std::vector<bool> seen(fragments.size(), false);
  std::vector<Piece>* current = nullptr;
  // The literal text since the last slot; it grows over lines as long as they follow one another
  // in `text` (a comment line between them ends it).
  std::string_view pending;
  // Literals that sit next to each other in `text` are joined by widening the view. Consecutive
  // lines "<p>\n" and "</p>\n" become one literal. Any other literal pushes the pending one as a
  // piece without a slot.
  auto addLiteral = [&](std::string_view literal) {
    if (literal.empty()) return;
    if (!pending.empty() && pending.data() + pending.size() == literal.data()) {
      pending = std::string_view(pending.data(), pending.size() + literal.size());
      return;
    }
    if (!pending.empty() && current) current->push_back({pending, {}, false});
    pending = literal;
  };
  // The pending literal, possibly empty, becomes the text before the slot.
  auto addSlot = [&](std::string_view slot, bool markup) {
    if (current) current->push_back({pending, slot, markup});
    pending = {};
  };
  // Pushes the trailing literal as a piece without a slot.
  auto endFragment = [&] {
    if (!pending.empty() && current) current->push_back({pending, {}, false});
    pending = {};
  };

  size_t lineStart = 0;
  while (lineStart < text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    // Each line keeps its '\n'; a last line without one runs to the end of the text.
    lineEnd = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd;

    // Comment lines are dropped before any other check, even ahead of the first fragment. Skipping
    // one breaks the joining of literals across it.
    if (line.substr(0, kCommentMark.size()) == kCommentMark) continue;
    if (line.substr(0, kFragmentMark.size()) == kFragmentMark) {
      endFragment();
      std::string_view name = line.substr(kFragmentMark.size());
      while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
        name.remove_suffix(1);
      const int index = FragmentIndex(name);
      // Returns before fragments_ is touched, for an unknown or repeated name.
      if (index < 0 || seen[static_cast<size_t>(index)]) {
        if (error) {
          *error =
              std::string(index < 0 ? "unknown" : "repeated") + " fragment " + std::string(name);
        }
        return false;
      }
      seen[static_cast<size_t>(index)] = true;
      current = &fragments[static_cast<size_t>(index)];
      continue;
    }
    if (!current) {
      // Blank lines of spaces, tabs and line feeds may come before the first fragment.
      if (line.find_first_not_of(" \t\n") == std::string_view::npos) continue;
      if (error) *error = "text before the first fragment";
      return false;
    }

    size_t at = 0;
    // Slots are searched within one line, so a slot cannot span lines. "a {{{x}}} b" gives literal
    // "a ", markup slot "x", then " b". An empty name such as "{{}}" is an error.
    for (size_t open; (open = line.find("{{", at)) != std::string_view::npos;) {
      const bool markup = line.substr(open, 3) == "{{{";
      const std::string_view closer = markup ? "}}}" : "}}";
      const size_t nameStart = open + (markup ? 3 : 2);
      const size_t close = line.find(closer, nameStart);
      if (close == std::string_view::npos || close == nameStart) {
        if (error) *error = "a slot is not closed: " + std::string(line);
        return false;
      }
      addLiteral(line.substr(at, open - at));
      addSlot(line.substr(nameStart, close - nameStart), markup);
      at = close + closer.size();
    }
    addLiteral(line.substr(at));
  }
  endFragment();

  for (size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i]) {
      if (error) *error = std::string("missing fragment ") + kFragmentNames[i];
      return false;
    }
  }
  fragments_ = std::move(fragments);
  return true;
}

void PageTemplate::Render(std::string* out, Fragment fragment,
                          std::initializer_list<Slot> slots) const {
  // `fragment` must be below kCount, because the index is not checked. The first slot with a
  // matching name wins, and a slot with no match writes nothing.
  if (fragments_.empty()) return;
  for (const Piece& piece : fragments_[static_cast<size_t>(fragment)]) {
    out->append(piece.literal);
    if (piece.slot.empty()) continue;
    for (const Slot& slot : slots) {
      if (slot.name != piece.slot) continue;
      if (piece.markup)
        out->append(slot.value);
      else
        AppendEscaped(out, slot.value);
      break;
    }
  }
}

std::vector<std::string_view> PageTemplate::SlotNames(Fragment fragment) const {
  std::vector<std::string_view> names;
  if (fragments_.empty()) return names;
  for (const Piece& piece : fragments_[static_cast<size_t>(fragment)]) {
    // A slot name used twice in the fragment is listed twice.
    if (!piece.slot.empty()) names.push_back(piece.slot);
  }
  return names;
}

}  // namespace converter
