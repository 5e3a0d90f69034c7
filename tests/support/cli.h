// SPDX-License-Identifier: MIT
// The fixture of the tests that run the cart2polar command: a scratch folder
// per test, the tool started by this platform's launcher, and its standard
// output, standard error, exit status and files read back exactly.
#ifndef CART2POLAR_TESTS_SUPPORT_CLI_H
#define CART2POLAR_TESTS_SUPPORT_CLI_H

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "command.h"

#ifdef _WIN32
#include "launch_windows.h"
#else
#include "launch_posix.h"
#endif

namespace cart2polar {

// Each test runs the tool in a fresh folder of its own, so the relative names
// of the arguments and of the results land there.
class cli : public testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    base_ = make_scratch_folder(
        "cart2polar-cli-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-");
    ASSERT_FALSE(base_.empty()) << "no scratch folder";
    fs::create_directories(base_ / "work");
    fs::current_path(base_ / "work");
  }

  void TearDown() override {
    fs::current_path(home_);
    if (!base_.empty()) {
      fs::remove_all(base_);
    }
  }

  // Empties the work folder between the cases of a table.
  void clear_work() {
    for (const fs::directory_entry &entry : fs::directory_iterator(".")) {
      fs::remove_all(entry.path());
    }
  }

  // Runs the tool with these arguments, in the work folder, through the one
  // launcher of this platform; its standard output and error are read back.
  // On Windows the tool is started directly, without cmd in between, so that
  // a start the system refuses is seen with its reason.
#ifdef _WIN32
  run_result run(const std::vector<std::string> &arguments) {
    const auto quote = [](const std::string &word) { return "\"" + word + "\""; };
    std::string command = quote(tool_path());
    for (const std::string &argument : arguments) {
      command += ' ';
      command += quote(argument);
    }
    const fs::path out = base_ / "stdout.txt";
    const fs::path err = base_ / "stderr.txt";
    const HANDLE process = start_process(fs::u8path(command).wstring(), out, err);
    if (process == nullptr) {
      return {-1, "(not started)", "(not started)"};
    }
    const int status = static_cast<int>(finish_process(process));
    return {status, read_file(out), read_file(err)};
  }
#else
  run_result run(const std::vector<std::string> &arguments) { return run(launch(arguments)); }

  // As above, with the settings of how (limits, ignored signals, ...).
  run_result run(const launch &how) { return end_run(start_run(how)); }

  // The same in two halves, for a test that acts while the run goes on:
  // starts the run, then waits for its end and reads back what it printed.
  pid_t start_run(const launch &how) {
    const int err_fd = ::open((base_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    launch with_stderr = how;
    with_stderr.stderr_fd = err_fd;
    const pid_t pid = start_tool(with_stderr, tool_path());
    ::close(err_fd);
    return pid;
  }

  run_result end_run(pid_t pid) {
    const int raw = finish(pid);
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return {status, read_file(base_ / "stdout.txt"), read_file(base_ / "stderr.txt")};
  }
#endif

  // The names in the work folder, sub-folders included, with '/' between parts, in UTF-8.
  static std::set<std::string> files() {
    std::set<std::string> names;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(".")) {
      names.insert(utf8_name(fs::relative(entry.path(), ".")));
    }
    return names;
  }

  static void expect_console(const run_result &result, const std::string &expected) {
    EXPECT_EQ(result.out, console(expected));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }

  // Runs the tool with arguments and checks that it converts the file source,
  // which holds contents, into the file result: the messages name the first
  // argument and shown_outname, the result holds the table of contents and
  // nothing else, and the source is unchanged unless it is its own result.
  void expect_conversion(const std::vector<std::string> &arguments, const fs::path &source,
                         const std::string &contents, const fs::path &result,
                         const std::string &shown_outname) {
    expect_console(run(arguments), converted(arguments.at(0), shown_outname));
    const std::string table = read_file(result);
    EXPECT_EQ(table.size(), texture_size) << result;
    EXPECT_TRUE(table == expected_result(contents)) << result;
    std::error_code not_there;
    if (!fs::equivalent(source, result, not_there)) {
      EXPECT_TRUE(read_file(source) == contents) << source;
    }
  }

 private:
  fs::path home_;
  fs::path base_;
};

}  // namespace cart2polar

#endif  // CART2POLAR_TESTS_SUPPORT_CLI_H
