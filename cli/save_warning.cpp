/*
 * Turns a successful save that lost the replaced file's group into one warning line.
 */
#include "cli/save_warning.h"

#if !defined(_WIN32)
#include <grp.h>
#include <sys/types.h>
#endif

#include <vector>

#include "cli/cli_support.h"

namespace vizir::cli {
namespace {

// The group's name, or its number where it has none.
std::string GroupName(std::int64_t group) {
#if !defined(_WIN32)
    // getgrgid_r puts the entry's text in this buffer, so the name is copied into the returned
    // string. An entry too large for it makes the call fail, and the number is shown.
    std::vector<char> buffer(4096);
    struct group entry {};
    struct group* found = nullptr;
    if (getgrgid_r(static_cast<gid_t>(group), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found && found->gr_name)
        return found->gr_name;
#endif
    return std::to_string(group);
}

}  // namespace

void ReportSaveWarnings(const std::string& path, const SaveResult& result) {
    // Group 0 is a real group, so only a negative number means nothing was lost.
    if (!result.ok() || result.groupNotKept < 0) return;
    ReportError(path, "warning: could not keep the group " + GroupName(result.groupNotKept) + " (" +
                          SystemErrorText(result.groupError) +
                          "): the group's permissions were cleared");
}

}  // namespace vizir::cli
