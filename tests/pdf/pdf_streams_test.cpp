// The streams MuPDF reads inputs through and writes outputs to: the input
// stream must show the same bytes at the same positions as MuPDF's own memory
// stream over the same file, and the output must report every failure with
// the system's message and give its descriptor back exactly once.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "operations/pdf/access/file_input.h"
#include "operations/pdf/access/file_output.h"
#include "support/test_tools.h"

namespace sheafly {
namespace {

using namespace test;

constexpr std::int64_t BLOCK = 64 * 1024;  // the input stream's block

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A context of its own whose allocator can be told to fail one size.
class FailingContext {
 public:
  FailingContext() : ctx_(fz_new_context(&alloc_, nullptr, FZ_STORE_DEFAULT)) {
    if (!ctx_) throw std::runtime_error("cannot create a MuPDF context");
    fz_set_error_callback(ctx_, [](void*, const char*) {}, nullptr);
    fz_set_warning_callback(ctx_, [](void*, const char*) {}, nullptr);
  }
  ~FailingContext() { fz_drop_context(ctx_); }
  fz_context* get() const { return ctx_; }
  void fail_allocations_of(std::size_t size) { failing_size_ = size; }

 private:
  static void* allocate(void* self, std::size_t size) {
    const std::size_t failing = static_cast<FailingContext*>(self)->failing_size_;
    return failing != 0 && size == failing ? nullptr : std::malloc(size);
  }
  static void* reallocate(void*, void* old, std::size_t size) { return std::realloc(old, size); }
  static void release(void*, void* ptr) { std::free(ptr); }

  std::size_t failing_size_ = 0;
  fz_alloc_context alloc_{this, allocate, reallocate, release};
  fz_context* ctx_;
};

TEST(InputStream, ReadsAsMuPdfsMemoryStreamDoes) {
  // 20 blocks and a bit: more than the 16 the stream keeps, and a short last one.
  std::string bytes(20 * BLOCK + 123, '\0');
  std::uint32_t x = 12345;
  for (char& b : bytes) b = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  TempDir dir;
  write_bytes(dir / "in.bin", bytes);
  const int fd = open((dir / "in.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FailingContext context;
  fz_context* c = context.get();
  pdf::HeldStream file(c, pdf::call(c, pdf::open_descriptor_stream, fd));
  pdf::HeldStream memory(
      c, pdf::call(c, fz_open_memory, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));

  struct Step {
    int whence;  // -1: read on from where the last step ended
    std::int64_t offset;
    std::size_t read;
  };
  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  const Step steps[] = {
      {-1, 0, 10},                        // from the start
      {SEEK_SET, BLOCK - 7, 20},          // across a block boundary
      {-1, 0, 3 * BLOCK},                 // across several
      {SEEK_CUR, -2 * BLOCK - 5, 100},    // back into a block still kept
      {SEEK_SET, 19 * BLOCK + 1, 1},      // past the blocks kept: the oldest goes
      {SEEK_SET, 1, 2 * BLOCK},           // and is read again
      {SEEK_END, -10, 100},               // a short read at the end
      {-1, 0, 5},                         // nothing more
      {SEEK_SET, size, 1},                // at the end exactly
      {SEEK_SET, 20 * BLOCK, 123},        // the short last block whole
      {SEEK_SET, 5 * BLOCK, 0},           // a seek alone, then reading byte by byte
      {SEEK_CUR, 0, 1},
      {SEEK_END, -size, 1},               // back to the start from the end
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "whence " << step.whence << " offset " << step.offset << " read "
                                    << step.read);
    if (step.whence >= 0) {
      pdf::call(c, fz_seek, file.get(), step.offset, step.whence);
      pdf::call(c, fz_seek, memory.get(), step.offset, step.whence);
    }
    EXPECT_EQ(fz_tell(c, file.get()), fz_tell(c, memory.get()));
    std::vector<unsigned char> a(step.read), b(step.read);
    const std::size_t got_a = pdf::call(c, fz_read, file.get(), a.data(), a.size());
    const std::size_t got_b = pdf::call(c, fz_read, memory.get(), b.data(), b.size());
    ASSERT_EQ(got_a, got_b);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(fz_tell(c, file.get()), fz_tell(c, memory.get()));
    EXPECT_EQ(pdf::call(c, fz_peek_byte, file.get()), pdf::call(c, fz_peek_byte, memory.get()));
  }
  file = pdf::HeldStream(c);
  close(fd);
}

// Failures when the output is made, when its buffer is written out and when
// it is closed: each reported, none leaving a descriptor open or closing one
// twice (MuPDF drops the state itself when the output cannot be made).
TEST(FileOutput, FailuresAreReportedAndTheDescriptorClosedOnce) {
  struct Case {
    const char* name;
    std::size_t fail_allocation;  // 0: none
    std::size_t write;            // bytes written before the close
    const char* message;
  };
  const Case cases[] = {
      {"no memory for the buffer", std::size_t{1} << 20, 0, "malloc"},
      {"a full disk while writing", 0, 3u << 20, "cannot write file '/dev/full': No space left on device"},
      {"a full disk at the close", 0, 100, "cannot write file '/dev/full': No space left on device"},
  };
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const std::string text(1000, 'x');
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FailingContext context;
    fz_context* c = context.get();
    context.fail_allocations_of(k.fail_allocation);
    const std::size_t before = open_descriptors();
    try {
      pdf::HeldOutput out = pdf::output_to_file(c, "/dev/full");
      for (std::size_t done = 0; done < k.write; done += text.size())
        pdf::call(c, fz_write_data, out.get(), static_cast<const void*>(text.data()), text.size());
      pdf::call(c, fz_close_output, out.get());
      ADD_FAILURE() << "no failure reported";
    } catch (const OperationError& e) {  // pdf::Error, OutputError or OutOfMemoryError
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(open_descriptors(), before);
  }
}

}  // namespace
}  // namespace sheafly
