// The warp tool as a person runs it: many photos in one process give, photo by photo, exactly
// what each gives alone, and a photo that fails leaves the others.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status;
  std::vector<std::string> lines;
};

ToolRun Tool(const std::string &args, const fs::path &dir) {
  const fs::path outFile = dir / "stdout.txt";
  // Runs the tool through the shell with stdout sent to a file in dir and stderr discarded. The
  // arguments are split on spaces by the shell, so no path may contain a space. The status is the
  // exit code, or -1 when the tool did not exit normally.
  const int st = std::system((std::string(SP_WARP_TOOL) + " " + args + " > " + outFile.string() + " 2> /dev/null").c_str());
  std::ifstream in(outFile);
  ToolRun r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, {}};
  for (std::string l; std::getline(in, l);) r.lines.push_back(l);
  return r;
}

std::string Bytes(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WarpTool, ManyPhotosGiveWhatEachGivesAlone) {
  // The directory name carries the process id, so test processes running side by side do not share
  // files.
  const fs::path dir = fs::temp_directory_path() / ("sp_warp_tool_" + std::to_string(::getpid()));
  fs::create_directories(dir / "alone");
  fs::create_directories(dir / "many");
  // A file with a picture's extension but text content, so the tool must fail on this photo alone.
  std::ofstream(dir / "broken.png") << "not a picture";
  const std::string samples = std::string(SP_SOURCE_DIR) + "/samples/";
  struct Job {
    std::string photo, contour, mode, intensity, out;
    bool ok;
  };
  // Each job is five arguments: photo, contour, mode, intensity and output; ok says whether that
  // photo should succeed.
  const std::vector<Job> jobs = {
      {samples + "grace_hopper.jpg", samples + "grace_hopper.json", "eye", "80", "a.ppm", true},
      {(dir / "broken.png").string(), samples + "grace_hopper.json", "slender", "50", "b.ppm", false},
      {"synthetic:160x200", "-", "smile", "100", "c.ppm", true},
      {samples + "mona_lisa.jpg", samples + "mona_lisa.json", "slender", "70", "d.ppm", true},
      {samples + "grace_hopper.jpg", samples + "grace_hopper.json", "cheek", "0", "e.ppm", true},
  };
  std::string all;
  for (const Job &j : jobs) {
    const std::string args = j.photo + " " + j.contour + " " + j.mode + " " + j.intensity + " ";
    // Each photo first runs alone in its own process, writing under alone/.
    const ToolRun alone = Tool(args + (dir / "alone" / j.out).string(), dir);
    EXPECT_EQ(alone.status, j.ok ? 0 : 1) << j.photo;
    // The same five arguments, pointed at many/, are appended so that one later run handles every
    // photo in job order.
    all += args + (dir / "many" / j.out).string() + " ";
  }
  const ToolRun many = Tool(all, dir);
  // The broken photo makes the whole run exit with 1, yet each other photo must still produce its
  // output.
  EXPECT_EQ(many.status, 1);  // one photo failed
  // One stdout line per photo, in the order the photos were given.
  ASSERT_EQ(many.lines.size(), jobs.size());
  for (size_t k = 0; k < jobs.size(); ++k) {
    const Job &j = jobs[k];
    // rfind at position 0 returning 0 tests that the line starts with the photo path and a space.
    EXPECT_EQ(many.lines[k].rfind(j.photo + " ", 0), 0u) << many.lines[k];
    if (!j.ok) {
      EXPECT_NE(many.lines[k].find("result=unreadable"), std::string::npos) << many.lines[k];
      EXPECT_FALSE(fs::exists(dir / "many" / j.out));
      continue;
    }
    EXPECT_NE(many.lines[k].find("result=0"), std::string::npos) << many.lines[k];
    const std::string a = Bytes(dir / "alone" / j.out), m = Bytes(dir / "many" / j.out);
    EXPECT_FALSE(a.empty()) << j.out;
    // Byte equality means running in one process with other photos changes nothing in a photo's
    // output.
    EXPECT_TRUE(a == m) << j.out << " differs between one photo per process and many";
  }
  // The steps that warp report the pixels they moved; intensity 0 moves none.
  EXPECT_EQ(many.lines[0].find("changed=0 "), std::string::npos) << many.lines[0];
  EXPECT_NE(many.lines[4].find("changed=0 "), std::string::npos) << many.lines[4];
  fs::remove_all(dir);
}

}  // namespace
