// scripts/run as a user meets it, with the build replaced by stand-ins that talk on standard
// output: the relay starts in the caller's folder and standard output carries its words alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "child_process.hpp"
#include "test_support.hpp"

namespace tavik {
namespace {

void write_script(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

TEST(RunScript, StartsTheRelayInTheCallersFolderWithTheBannerAloneOnStandardOutput) {
    test::TempDir tree;
    const auto root = tree.path() / "checkout";
    std::filesystem::create_directories(root / "scripts");
    std::filesystem::copy_file(TAVIK_SCRIPTS_DIR "/run", root / "scripts" / "run");
    write_script(root / "scripts" / "install-deps", "echo nothing to install\n");
    // The stand-in build makes a stand-in relay that says where it runs and with what.
    write_script(
        tree.path() / "bin" / "cmake",
        "echo cmake \"$@\"\n"
        "mkdir -p build/release\n"
        "printf '#!/bin/sh\\necho \"relay in $(pwd): $*\"\\n' > build/release/tavik-relay\n"
        "chmod +x build/release/tavik-relay\n");
    const auto caller = tree.path() / "caller";
    std::filesystem::create_directories(caller);
    const std::string path = (tree.path() / "bin").string() + ":/usr/bin:/bin";
    test::ChildProcess run(
        {"/usr/bin/env", "PATH=" + path, (root / "scripts" / "run").string(), "--port", "0"},
        caller.string());
    EXPECT_EQ(run.wait(), 0) << run.err();
    EXPECT_EQ(run.out(), "relay in " + caller.string() + ": --port 0\n");
    EXPECT_NE(run.err().find("nothing to install"), std::string::npos) << run.err();
    EXPECT_NE(run.err().find("cmake --build"), std::string::npos) << run.err();
}

}  // namespace
}  // namespace tavik
