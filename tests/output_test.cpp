#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "copy.h"
#include "errors.h"
#include "format.h"
#include "input.h"
#include "join_plan.h"
#include "output_file.h"
#include "parse.h"
#include "piece_output.h"
#include "result_stream.h"

namespace natjoin {
namespace {

std::string output(const std::string& text) {
  const Catalog catalog = read_catalog(text, "f");
  const JoinPlan plan = plan_join(catalog, "f");
  Warnings dropped;
  const RunContext run{text, "f", dropped, {}};
  const ResultStream result = stream_of(plan, run);
  StringOutput out;
  write_output(out, run, result);
  return out.text();
}

TEST(WriteOutput, EchoReplacesLineTwoAndEndsEveryLineInLf) {
  const struct {
    std::string input, output;
  } cases[] = {
      {"join(a)\n\na(k int)\n1\n", "join(a)\n\na(k int)\n1\n\nresult(k int)\n1\n"},
      {"join(a)\n\na(k int)\n1", "join(a)\n\na(k int)\n1\n\nresult(k int)\n1\n"},
      {"join(a)\na(k int)\n1\n", "join(a)\n\n1\n\nresult(k int)\n1\n"},
      {"join(a)\r\n\r\na(k int)\r\n1\r", "join(a)\n\na(k int)\n1\n\nresult(k int)\n1\n"},
      {"join(a)\n\na(k int)\n1\n\n\n", "join(a)\n\na(k int)\n1\n\n\n\nresult(k int)\n1\n"},
      {"join(a)\n\na(k int)\n\n\r", "join(a)\n\na(k int)\n\n\n\nresult(k int)\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(output(c.input), c.output) << c.input;
}

// The echo of a text of some MB, whose CRs (before an LF, inside a line, at
// its very end) fall at every distance from the points where the text is
// scanned and written a stretch at a time: each line is as it stands, but a
// CR before its LF, which goes.
TEST(WriteOutput, EchoDropsEveryCrBeforeAnLfHoweverLongTheText) {
  std::string rows;
  for (int i = 0; rows.size() < (5 << 20) / 2; ++i) {
    rows += std::to_string(i % 1000);
    if (i % 7 == 3) rows += "\r5";
    rows += i % 3 == 0 ? "\r\n" : "\n";
  }
  for (const std::string& head :
       {std::string("join(a)\n\na(k text)\n"), std::string("join(a)\r\na(k text)\r\n")})
    for (const std::string& end : {std::string(), std::string("1\r"), std::string("1")}) {
      const std::string text = head + rows + end;
      // Every line as it stands, but a CR before its LF; line 2 empty.
      std::string expected;
      std::size_t line = 0;
      for (std::size_t at = 0; at < text.size(); ++line) {
        const std::size_t lf = std::min(text.find('\n', at), text.size());
        std::string_view l(text.data() + at, lf - at);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (line != 1) expected += l;
        expected += '\n';
        at = lf + 1;
      }
      const std::string out = output(text);
      ASSERT_GE(out.size(), expected.size());
      EXPECT_EQ(out.substr(0, expected.size()), expected) << head.size() << ' ' << end;
      EXPECT_EQ(out.substr(expected.size(), 16), "\nresult(k text)\n");
    }
}

TEST(WriteOutput, QuotesAColumnUnlessItsDeclarationEndsInLowerCaseT) {
  const std::string out = output(
      "join(a)\n\na(i int, f float, n text, s char(3), d date, u bool, x INT, y int)\n"
      "'1',2,n,s,d,u,x,\n");
  EXPECT_EQ(out.substr(out.find("\nresult(")),
            "\nresult(i int, f float, n text, s char(3), d date, u bool, x INT, y int)\n"
            "1,2,n,'s','d','u','x',\n");
}

// The result table of OUTPUT: its heading and rows.
std::string result_table(const std::string& output) {
  return output.substr(output.rfind("\nresult(") + 1);
}

TEST(WriteOutput, EveryResultReadsBackAsTheSameCellsWithNoWarning) {
  // Each input's result, read back alone as a table of its own, must give
  // the same table and no warning: bare values that would not read back
  // bare are quoted.
  const struct {
    std::string input, rows;  // the result's rows
  } cases[] = {
      // blanks and CR at a bare value's ends
      {"join(a)\n\na(k int, n text)\n1,' x'\n2,'x '\n3,'\tx'\n4,'a b'\n",
       "1,' x'\n2,'x '\n3,'\tx'\n4,a b\n"},
      {"join(a)\n\na(n text, k int)\n'x\r',1\nx\r\r\n", "'x\r',1\n'x\r',\n"},
      // double quotes around a bare value, and one of them alone
      {"join(a)\n\na(n text, k int)\n'\"q\"',1\n'\"q',2\n", "'\"q\"',1\n\"q,2\n"},
      // the empty value of a result of one bare column; of two columns, bare
      {"join(a)\n\na(n text)\n''\nx\n", "''\nx\n"},
      {"join(a,b)\n\na(n text)\n''\n\nb(n text)\n''\n", "''\n"},
      {"join(a)\n\na(n text, m text)\n'',''\n", ",\n"},
      // commas and apostrophes, as before
      {"join(a)\n\na(n text)\n'O''Brien, Pat'\n", "'O''Brien, Pat'\n"},
  };
  for (const auto& c : cases) {
    const std::string table = result_table(output(c.input));
    EXPECT_EQ(table.substr(table.find('\n') + 1), c.rows) << c.input;
    const std::string again = "join(result)\n\n" + table;
    Warnings warnings;
    const RunContext run{again, "f", warnings, {}};
    const Catalog catalog = read_catalog(run);
    const JoinPlan plan = plan_join(catalog, run);
    const ResultStream result = stream_of(plan, run);
    StringOutput out;
    write_output(out, run, result);
    EXPECT_EQ(result_table(out.text()), table) << c.input;
    EXPECT_EQ(warnings.text(), "") << c.input;
  }
}

TEST(Output, KeepsOrderAcrossPutsLargerThanItsBuffer) {
  StringOutput out;
  std::string want;
  for (std::size_t size : {3u, 5000000u, 1u, 700000u, 1048576u, 2u}) {
    const std::string piece(size, static_cast<char>('a' + size % 26));
    out.put(piece);
    out.put('|');
    want += piece + '|';
  }
  EXPECT_EQ(out.text(), want);
}

// Small puts past each of the buffer's growths (when its first fills, and
// when the next has filled 16 times) come out in order, every byte in place.
TEST(Output, KeepsEveryByteAsItsBufferGrows) {
  StringOutput out;
  std::string want;
  for (std::size_t k = 0; want.size() < (20u << 20); ++k) {
    const std::string piece = std::to_string(k * 2654435761u % 1000003) + (k % 7 ? "," : "\n");
    out.put(piece);
    want += piece;
  }
  out.flush();
  EXPECT_TRUE(out.text() == want) << "the output differs from the bytes put";
}

// A line put before each of many lines, all read and written a word at a
// time: lengths on both sides of a word, empty ones, a line longer than the
// buffer, and rows that straddle the buffer's end wherever it falls.
TEST(Output, PutsALineBeforeEachLineOfARunAsItStands) {
  std::string text;
  std::vector<std::uint64_t> ends;
  for (const std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 3000000u, 7u}) {
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + (length + i) % 26);
    text += '\n';
    ends.push_back(text.size());
  }
  const std::size_t lines = ends.size();
  text.append(word_slack, '#');
  for (const std::size_t before : {0u, 65530u, 2097140u}) {
    for (const std::size_t length : {0u, 5u, 16u, 17u, 40u}) {
      const std::string line = std::string(length, 'L') + std::string(word_slack, '#');
      const std::string_view left(line.data(), length);
      StringOutput out;
      std::string want(before, '.');
      out.put(want);
      for (std::size_t first = 0; first < lines; ++first) {
        const std::size_t count = std::min<std::size_t>(1 + first % 4, lines - first);
        out.put_before_lines(left, text.data(), ends.data(), first, count);
        for (std::size_t k = first; k < first + count; ++k) {
          const std::size_t begin = k ? ends[k - 1] : 0;
          want += std::string(left) + text.substr(begin, ends[k] - begin);
        }
      }
      ASSERT_EQ(out.text(), want) << before << " bytes before, a line of " << length;
    }
  }
}

// The bytes of piece K of a size: letters that tell pieces and places apart.
std::string piece_text(std::size_t k, std::size_t size) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (k * 7 + i / 3) % 26);
  return text;
}

// An output in memory that keeps the size of its largest write.
class LargestWrite : public StringOutput {
 public:
  std::size_t largest = 0;

 protected:
  void drain(std::string_view bytes) override {
    largest = std::max(largest, bytes.size());
    StringOutput::drain(bytes);
  }
};

// Pieces formatted on several threads come out in piece order, whatever
// their sizes: empty ones, ones that fill several blocks of 512 KiB, ones put
// a few bytes at a time and ones put as one text larger than a block. They
// come a block at a time: no piece's thread holds a larger buffer.
TEST(WritePieces, PutsEveryPieceInPieceOrder) {
  const std::size_t sizes[] = {0,
                               5,
                               3 << 20,
                               0,
                               1,
                               (2 << 20) - 1,
                               2 << 20,
                               70000,
                               5 << 20,
                               12345,
                               0,
                               (2 << 20) + 1,
                               300000,
                               4096,
                               9 << 20,
                               1,
                               2,
                               3,
                               (512 << 10) - 1,
                               512 << 10,
                               (512 << 10) + 1};
  const std::size_t pieces = std::size(sizes);
  std::string want;
  for (std::size_t k = 0; k < pieces; ++k) want += piece_text(k, sizes[k]);
  for (const std::size_t threads : {1, 2, 3, 7}) {
    LargestWrite out;
    out.put("head|");
    write_pieces(out, pieces, threads, [&](std::size_t k, Output& piece_out) {
      const std::string text = piece_text(k, sizes[k]);
      if (k % 3 == 2) {
        piece_out.put(text);  // at once
        return;
      }
      for (std::size_t at = 0; at < text.size(); at += 1 + (at * 31 + k) % 5000)
        piece_out.put(std::string_view(text).substr(at, 1 + (at * 31 + k) % 5000));
    });
    ASSERT_EQ(out.text(), "head|" + want) << threads << " threads";
    EXPECT_LE(out.largest, std::size_t{512} << 10) << threads << " threads";
  }
}

// A failure in formatting a piece, or in writing, is thrown, and the other
// threads stop rather than wait for a turn that does not come.
TEST(WritePieces, TheFirstFailureStopsEveryThread) {
  for (const std::size_t threads : {2, 3, 7}) {
    StringOutput out;
    EXPECT_THROW(write_pieces(out, 1000, threads,
                              [](std::size_t k, Output& piece_out) {
                                if (k == 40) throw Error("piece 40");
                                piece_out.put(piece_text(k, 100000));
                              }),
                 Error);
    StringOutput small(5 << 20);
    EXPECT_THROW(write_pieces(small, 1000, threads,
                              [](std::size_t k, Output& piece_out) {
                                piece_out.put(piece_text(k, 100000));
                              }),
                 StringOutput::TooLarge);
  }
}

TEST(Output, StringOutputStopsAtItsLimit) {
  StringOutput out(10);
  out.put(std::string(11, 'x'));
  EXPECT_THROW(out.flush(), StringOutput::TooLarge);
}

class FileOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/natjoin-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void make(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }
  std::string dir_;
};

TEST_F(FileOutputTest, ReplacesOnlyOnCommitAndKeepsThePermissionBits) {
  make(path("out"), "old\n");
  ::chmod(path("out").c_str(), 0640);
  {
    FileOutput out(path("out").c_str());
    out.put("new\n");
    out.flush();
    EXPECT_EQ(read(path("out")), "old\n");  // not yet in place
    out.commit();
  }
  EXPECT_EQ(read(path("out")), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat(path("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileOutputTest, AbandonedOutputLeavesNothingBehind) {
  make(path("out"), "old\n");
  {
    FileOutput out(path("out").c_str());
    out.put("half");
    out.flush();
  }
  EXPECT_EQ(read(path("out")), "old\n");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileOutputTest, WritesThroughASymlinkToItsTarget) {
  make(path("target"), "old\n");
  std::filesystem::create_symlink("target", path("link"));
  FileOutput out(path("link").c_str());
  out.put("new\n");
  out.commit();
  EXPECT_TRUE(std::filesystem::is_symlink(path("link")));
  EXPECT_EQ(read(path("target")), "new\n");
}

// However the path is spelled, a regular file, or one still to be made, is
// written beside itself in its real folder and appears only on commit.
TEST_F(FileOutputTest, EverySpellingOfAFileIsReplacedByRename) {
  const std::string through_root = "/proc/self/root" + dir_;
  const std::string through_fd = "/dev/fd/../../.." + dir_;
  std::filesystem::create_symlink(through_root + "/out", path("root-link"));
  std::filesystem::create_symlink(through_fd + "/new", path("dangling-link"));
  const struct {
    std::string path, file;
  } cases[] = {
      {through_root + "/out", "out"},
      {through_fd + "/out", "out"},
      {path("root-link"), "out"},
      {through_root + "/./../" + std::filesystem::path(dir_).filename().string() + "/out", "out"},
      {path("dangling-link"), "new"},
      {through_fd + "/new", "new"},
  };
  for (const auto& c : cases) {
    make(path("out"), "old\n");
    std::filesystem::remove(path("new"));
    const std::size_t before = entries();
    FileOutput out(c.path.c_str());
    out.put("new\n");
    out.flush();
    EXPECT_EQ(read(path("out")), "old\n") << c.path;
    EXPECT_FALSE(std::filesystem::exists(path("new"))) << c.path;
    EXPECT_EQ(entries(), before + 1) << c.path << ": no temporary file beside it";
    out.commit();
    EXPECT_EQ(read(path(c.file)), "new\n") << c.path;
    EXPECT_EQ(entries(), before + (c.file == "new" ? 1 : 0)) << c.path;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(path("root-link")));
  EXPECT_TRUE(std::filesystem::is_symlink(path("dangling-link")));
}

TEST_F(FileOutputTest, FailuresAreErrors) {
  try {
    FileOutput out("/dev/full");
    out.put("x");
    out.commit();
    ADD_FAILURE() << "a write to /dev/full succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "natjoin: /dev/full: No space left on device");
  }
  EXPECT_THROW(FileOutput(path("missing/out").c_str()), Error);
}

TEST_F(FileOutputTest, EchoCopiedFromFileToFileHoldsTheBytesOfTheEchoInMemory) {
  // Large enough (2.6 MB) that the input is mapped and the echo goes from
  // file to file in the kernel, around CR line ends that it drops and a
  // line 2 that it replaces.
  std::string rows;
  for (int i = 0; i < 200000; ++i)
    rows += std::to_string(i) + ",'v" + std::to_string(i % 97) + "'\n";
  const std::string table = "a(k int, v char(9))\n";
  const std::string inputs[] = {
      "join(a)\n\n" + table + rows,
      "join(a)\n" + table + rows + rows.substr(0, 8),  // line 2 the schema line
      "join(a)\r\n\r\n" + table + rows + "0,'cr'\r\n" + rows,
  };
  for (const std::string& text : inputs) {
    make(path("in"), text);
    const InputFile input = load_input(path("in").c_str());
    ASSERT_GE(input.descriptor(), 0) << "a regular file is mapped";
    const Catalog catalog = read_catalog(input.text(), "in");
    const JoinPlan plan = plan_join(catalog, "in");
    Warnings dropped;
    const RunContext run{input.text(), "in", dropped, {}};
    const ResultStream result = stream_of(plan, run);
    FileOutput out(path("out").c_str());
    out.copy_from(input, "in");
    write_output(out, run, result);
    out.commit();
    EXPECT_EQ(read(path("out")), output(text)) << text.substr(0, 30);
  }
}

// A small file has its pages mapped at once, a large one as they are read:
// either is checked.
TEST_F(FileOutputTest, AnInputFileThatChangesIsAnError) {
  std::string rows;
  for (int i = 0; i < 400000; ++i) rows += std::to_string(i) + "\n";  // 2.7 MB
  const std::string small = "join(a)\n\na(k int)\n1\n", large = small + rows;
  // A change of the modification time (which changes the change time) by a
  // whole second, and by one nanosecond.
  const struct {
    const char* change;
    bool changed;
  } cases[] = {{"none", false}, {"longer", true}, {"touched", true}, {"touched by 1 ns", true}};
  for (const std::string* text : {&small, &large})
    for (const auto& c : cases) {
      SCOPED_TRACE(text->size());
      make(path("in"), *text);
      const InputFile input = load_input(path("in").c_str());
      EXPECT_EQ(input.text(), *text);
      EXPECT_GE(input.descriptor(), 0) << "a regular file is mapped, whatever its size";
      const std::string change = c.change;
      if (change == "longer") {
        std::ofstream(path("in"), std::ios::app) << "2\n";
      } else if (change != "none") {
        struct stat st {};
        ASSERT_EQ(::stat(path("in").c_str(), &st), 0);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (change == "touched")
          times[1].tv_sec -= 1;
        else
          times[1].tv_nsec += times[1].tv_nsec > 0 ? -1 : 1;
        ASSERT_EQ(::utimensat(AT_FDCWD, path("in").c_str(), times, 0), 0);
      }
      if (c.changed) {
        try {
          input.check_unchanged("in");
          ADD_FAILURE() << c.change;
        } catch (const Error& e) {
          EXPECT_EQ(std::string(e.what()), "natjoin: in: changed while it was being read")
              << c.change;
        }
      } else {
        EXPECT_NO_THROW(input.check_unchanged("in"));
      }
    }
}

// A mapped input cut short and grown again reads zeros where its rows
// were: what the run then finds wrong with it is the change, not what it
// reads. (Large enough, 2.2 MB, to be mapped.)
TEST_F(FileOutputTest, AFailureUnderAnInputThatChangedIsReportedAsTheChange) {
  std::string text = "join(a,b)\n\na(k int)\n1\n\nb(k int)\n";
  for (int i = 0; i < 1100000; ++i) text += "1\n";
  make(path("in"), text);
  // A second before now, so that the change below moves the times whatever
  // the clock's grain.
  struct stat st {};
  ASSERT_EQ(::stat(path("in").c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec -= 1;
  ASSERT_EQ(::utimensat(AT_FDCWD, path("in").c_str(), times, 0), 0);
  const InputFile input = load_input(path("in").c_str());
  ASSERT_GE(input.descriptor(), 0) << "the input is mapped";
  const auto join = [&] { plan_join(read_catalog(input.text(), "in"), "in"); };
  ASSERT_NO_THROW(input.while_reading("in", join));
  ASSERT_EQ(::truncate(path("in").c_str(), 20), 0);
  ASSERT_EQ(::truncate(path("in").c_str(), static_cast<off_t>(text.size())), 0);
  try {
    input.while_reading("in", join);
    ADD_FAILURE() << "the changed input was joined";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "natjoin: in: changed while it was being read");
  }
}

}  // namespace
}  // namespace natjoin
