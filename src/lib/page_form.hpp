// Replies in the form the page's own client asks for: the command's JSON text, except that a
// project detail's health findings are cut to what the issues panel can list. A monorepo's
// detail holds hundreds of thousands of findings (a hundred megabytes of text); carrying and
// parsing them all in the page cost seconds and gigabytes for a count and eight rows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirovan {

// The issues panel lists at most this many findings (frontend/src/project/issues.ts), ranked by
// severity in the core's order; the first this many of each severity are therefore all it can
// show, whatever its ranking of severities.
inline constexpr std::size_t kPageFindingsPerSeverity = 8;

// `json` is a command's successful reply. For a reply that is or holds a `ProjectDetail`, its
// `health` list keeps the first kPageFindingsPerSeverity findings of each severity, in order,
// and "health_count" (the number of all of them) follows it; everything else stays as written.
// Other commands' replies, and any text that does not read as such a reply, come back unchanged.
std::string page_form_reply(std::string_view command, std::string json);

}  // namespace mirovan
