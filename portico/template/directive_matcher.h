#pragma once
// Recognises the comment lines that steer a template. Equivalent to an unanchored,
// case-sensitive, greedy search for
//   <!--[ ]?(START|END) IGNORE -->
//   <!--[ ]?(START|END|INCLUDE|REUSE) BLOCK : (.+)-->
// and, inside a REUSE name, (.+) AS (.+); written by hand because templates are parsed on
// every new file version and a regex engine costs far more than the rest of the parse.
// As with the regex, "." matches anything but CR and LF.

#include <string_view>

namespace portico {

enum class IgnoreDirective { None, Start, End };
IgnoreDirective MatchIgnoreDirective(std::string_view line);

enum class BlockKeyword { None, Start, End, Include, Reuse };
struct BlockDirective {
  BlockKeyword Keyword = BlockKeyword::None;
  std::string_view Name;  // the second group, untrimmed
};
BlockDirective MatchBlockDirective(std::string_view line);

// Splits a REUSE name at its last " AS " that leaves text on both sides. Both halves are
// returned untrimmed; false when the name holds no such " AS ".
bool SplitReuseName(std::string_view name, std::string_view& source, std::string_view& target);

// Removes leading and trailing blanks and control characters (every byte up to ' ').
std::string_view TrimBlanksAndControls(std::string_view s);
// Removes leading and trailing blanks only.
std::string_view TrimBlanks(std::string_view s);

}  // namespace portico
