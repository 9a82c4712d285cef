#include "platform/cgroup_cpu_limit.hpp"

#include <algorithm>
#include <charconv>

namespace tavik::platform {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return text;
}

std::optional<long long> whole_number(std::string_view text) {
    text = trimmed(text);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

bool has_item(std::string_view list, std::string_view item) {
    for (std::string_view part : split(list, ','))
        if (part == item)
            return true;
    return false;
}

// mountinfo writes blanks, tabs, newlines and backslashes in paths as three octal digits.
std::string unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                out.push_back(static_cast<char>(((digits[0] - '0') << 6) |
                                                ((digits[1] - '0') << 3) | (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

struct Mount {
    std::string root;
    std::string point;
};

// The mount of the given hierarchy: cgroup2, or the v1 hierarchy that holds the cpu controller.
std::optional<Mount> find_mount(std::string_view mountinfo, CgroupVersion version) {
    for (std::string_view line : split(mountinfo, '\n')) {
        const std::vector<std::string_view> fields = split(line, ' ');
        std::size_t dash = 0;
        while (dash < fields.size() && fields[dash] != "-")
            ++dash;
        // Root and mount point come before the optional fields, which end at "-"; after it
        // come the file system type, the source and the super options.
        if (dash < 6 || dash + 3 >= fields.size())
            continue;
        const std::string_view type = fields[dash + 1];
        const std::string_view options = fields[dash + 3];
        const bool wanted = version == CgroupVersion::v2
                                ? type == "cgroup2"
                                : type == "cgroup" && has_item(options, "cpu");
        if (wanted)
            return Mount{unescaped(fields[3]), unescaped(fields[4])};
    }
    return std::nullopt;
}

void add_folders(std::vector<CgroupFolder>& out, CgroupVersion version, std::string_view group,
                 const Mount& mount) {
    // Inside a container the mount's root may be the group itself, or an ancestor of it.
    std::string_view relative = group;
    if (mount.root != "/") {
        if (relative.substr(0, mount.root.size()) != mount.root)
            return;
        relative.remove_prefix(mount.root.size());
    }
    std::string folder = mount.point;
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    const std::size_t base = folder.size();
    folder.append(relative);
    while (!folder.empty() && folder.back() == '/' && folder.size() > base)
        folder.pop_back();
    for (;;) {
        out.push_back(CgroupFolder{version, folder});
        if (folder.size() <= base)
            return;
        folder.resize(std::max(folder.rfind('/'), base));
    }
}

}  // namespace

std::vector<CgroupFolder> cpu_cgroup_folders(std::string_view cgroup, std::string_view mountinfo) {
    std::vector<CgroupFolder> folders;
    for (std::string_view line : split(cgroup, '\n')) {
        // "hierarchy-ID:controller-list:path"; the path may itself hold colons.
        const std::size_t first = line.find(':');
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view group = line.substr(second + 1);
        if (group.empty() || group.front() != '/')
            continue;
        CgroupVersion version;
        if (id == "0" && controllers.empty()) {
            version = CgroupVersion::v2;
        } else if (has_item(controllers, "cpu")) {
            version = CgroupVersion::v1;
        } else {
            continue;
        }
        if (const auto mount = find_mount(mountinfo, version))
            add_folders(folders, version, group, *mount);
    }
    return folders;
}

std::optional<std::size_t> processors_for_quota(long long quota, long long period) {
    if (quota <= 0 || period <= 0)
        return std::nullopt;
    const long long whole = quota / period + (quota % period != 0 ? 1 : 0);
    return static_cast<std::size_t>(whole < 1 ? 1 : whole);
}

std::optional<std::size_t> processors_for_cpu_max(std::string_view text) {
    const std::vector<std::string_view> parts = split(trimmed(text), ' ');
    if (parts.size() != 2 || parts[0] == "max")
        return std::nullopt;
    const auto quota = whole_number(parts[0]);
    const auto period = whole_number(parts[1]);
    if (!quota || !period)
        return std::nullopt;
    return processors_for_quota(*quota, *period);
}

std::optional<std::size_t> processors_for_cfs(std::string_view quota, std::string_view period) {
    const auto q = whole_number(quota);
    const auto p = whole_number(period);
    if (!q || !p)
        return std::nullopt;
    return processors_for_quota(*q, *p);
}

}  // namespace tavik::platform
