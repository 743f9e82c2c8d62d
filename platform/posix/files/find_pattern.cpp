#include "platform/posix/files/find_pattern.h"

#include <algorithm>
#include <vector>

#include "platform/posix/text/ignore_case.h"

namespace hcy {
namespace {

enum class Token { Literal, AnyRun, RunToLastDot, OneOrNoneAtDot, DotOrEnd };

struct Element {
  Token token;
  char16_t unit;  // Literal only
};

std::vector<Element> Translate(std::u16string_view pattern) {
  std::vector<Element> elements;
  elements.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    char16_t unit = pattern[i];
    char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : u'\0';
    if (unit == u'?') {
      elements.push_back({Token::OneOrNoneAtDot, 0});
    } else if (unit == u'*') {
      elements.push_back({next == u'.' ? Token::RunToLastDot : Token::AnyRun, 0});
    } else if (unit == u'.' && (next == u'?' || next == u'*' || next == u'\0')) {
      elements.push_back({Token::DotOrEnd, 0});
    } else {
      elements.push_back({Token::Literal, unit});
    }
  }
  return elements;
}

// The same case rule as the mapping of paths, so a search finds what an open would.
char16_t Folded(char16_t unit) { return FoldedUnit(unit); }

}  // namespace

bool HasWildcards(std::u16string_view pattern) {
  return pattern.find_first_of(u"*?") != std::u16string_view::npos;
}

bool MatchesSearchPattern(std::u16string_view pattern, std::u16string_view name) {
  std::vector<Element> elements = Translate(pattern);
  const size_t n = name.size();
  const size_t lastDot = name.rfind(u'.');
  // reach[j]: the elements matched so far can end right before name position j. Each
  // element moves the set forward; runs can stay on their element, which the inner loop
  // handles by spreading to later positions in order.
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (const Element& element : elements) {
    std::fill(next.begin(), next.end(), 0);
    for (size_t j = 0; j <= n; ++j) {
      bool here = reach[j] != 0;
      switch (element.token) {
        case Token::Literal:
          if (here && j < n && Folded(name[j]) == Folded(element.unit)) next[j + 1] = 1;
          break;
        case Token::AnyRun:
          // Reachable at j, or carried from j - 1 by swallowing one more character.
          if (here || (j > 0 && next[j - 1])) next[j] = 1;
          break;
        case Token::RunToLastDot:
          if (here || (j > 0 && next[j - 1] && j - 1 != lastDot)) next[j] = 1;
          break;
        case Token::OneOrNoneAtDot:
          if (!here) break;
          if (j < n && name[j] != u'.') {
            next[j + 1] = 1;
          } else {
            next[j] = 1;
          }
          break;
        case Token::DotOrEnd:
          if (!here) break;
          if (j < n && name[j] == u'.') next[j + 1] = 1;
          if (j == n) next[j] = 1;
          break;
      }
    }
    reach.swap(next);
  }
  return reach[n] != 0;
}

}  // namespace hcy
