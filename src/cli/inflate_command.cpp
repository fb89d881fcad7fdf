// binrepack inflate: decodes one raw deflate stream from a file or standard input.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "cli/codec_io.h"
#include "cli/command.h"
#include "deflate/codec.h"
#include "io/stream.h"

namespace binrepack::cli {
namespace {

// Standard output as a write-only stream that counts what it was given.
class StdoutStream final : public Stream {
 public:
  int64_t Read(void*, int64_t) override { throw StreamReadError(); }
  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    const size_t written = std::fwrite(buffer, 1, static_cast<size_t>(count), stdout);
    position_ += static_cast<int64_t>(written);
    return static_cast<int64_t>(written);
  }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    if (offset != 0 || origin == SeekOrigin::kBeginning)
      throw Error("Standard output cannot be positioned");
    return position_;
  }
  void Flush() {
    if (std::fflush(stdout) != 0) throw StreamWriteError();
  }

 private:
  int64_t position_ = 0;
};

struct InflateArgs {
  std::string in;
  std::string out;
  bool deflate64 = false;
  bool adler32 = false;
  bool test_only = false;
  bool verbose = false;
};

void RunInflate(const InflateArgs& args) {
  if (args.out.empty() && !args.test_only) {
    std::cerr << "binrepack: inflate needs OUT unless --test-only is given\n";
    SetExitStatus(kExitUsage);
    return;
  }
  // A failure would also remove OUT, and with it IN.
  if (!args.test_only) RefuseSameFile(args.in, args.out);
  std::unique_ptr<Stream> source = OpenCodecSource(args.in);

  DeflateHelper helper;
  int32_t options = helper.Options();
  if (args.deflate64) options |= kOptDeflate64;
  if (args.adler32) options |= kOptAdler32;
  if (args.test_only) options |= kOptTestOnly;
  helper.SetOptions(options);

  uint32_t checksum = 0;
  const bool to_stdout = args.out == "-";
  if (args.test_only || to_stdout) {
    // Nothing is written in test-only mode, so no file is created.
    StdoutStream out;
    checksum = Inflate(*source, out, &helper);
    out.Flush();
  } else {
    try {
      FileStream out(args.out, FileMode::kCreate);
      checksum = Inflate(*source, out, &helper);
    } catch (...) {
      std::error_code ignored;
      std::filesystem::remove(std::filesystem::path(args.out), ignored);
      throw;
    }
  }
  if (args.verbose)
    PrintCodecSummary(checksum, args.adler32, helper.CompressedSize(), helper.NormalSize());
}

const CommandRegistrar kInflate(50, [](CLI::App& app) {
  auto args = std::make_shared<InflateArgs>();
  auto* command = app.add_subcommand(
      "inflate", "Decode one raw deflate stream (no zlib or gzip wrapper) from IN into OUT");
  command->footer(
      "IN and OUT may be '-' for standard input and output; a source that cannot be positioned\n"
      "(a pipe) is read into memory first. Decoding starts at the first byte\n"
      "of IN and stops after the final block; bytes after it are ignored (-v shows how many\n"
      "were consumed). On a data error the codec's message is printed, the exit status is 1\n"
      "and OUT is removed (unless it is standard output).");
  command->add_option("IN", args->in, "Compressed input file, or - for standard input")->required();
  command->add_option(
      "OUT", args->out,
      "Decoded output file, or - for standard output (not needed with --test-only)");
  command->add_flag(
      "--deflate64", args->deflate64,
      "Decode the Deflate64 variant (64 KiB window, length symbol 285 with 16 extra bits)");
  command->add_flag("--adler32", args->adler32, "Report the Adler-32 checksum instead of CRC-32");
  command->add_flag("--test-only", args->test_only,
                    "Decode and check the stream but write nothing");
  command->add_flag("-v,--verbose", args->verbose,
                    "Print the checksum (8 hexadecimal digits) and the bytes consumed (in) and "
                    "produced (out) on standard error");
  command->callback([args] { RunInflate(*args); });
});

}  // namespace
}  // namespace binrepack::cli
