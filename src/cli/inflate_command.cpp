// binrepack inflate: decodes one raw deflate stream from a file or standard input.
#include <iostream>
#include <memory>
#include <string>

#include "cli/codec_io.h"
#include "cli/command.h"
#include "cli/quiet.h"
#include "deflate/codec.h"
#include "io/stream.h"

namespace binrepack::cli {
namespace {

// Filled by the option parser through references, then read by RunInflate; the defaults are what a
// run without any flag gets.
struct InflateArgs {
  std::string in;
  std::string out;
  bool deflate64 = false;
  bool adler32 = false;
  bool test_only = false;
  bool verbose = false;
  bool quiet = false;
};

// Whether a plain-deflate decoding failed on what only Deflate64 has: distance symbols 30 and
// 31, or the 31 or 32 distance codes of a dynamic block that declares them.
bool OnlyDeflate64Reads(const InflateError& error) {
  // The two cases are told apart only by the wording of the codec's message. If that wording
  // changes, this returns false and the user loses the hint, but the error itself is still
  // reported.
  const std::string message = error.what();
  return message.find("invalid distance symbol: greater than 29") != std::string::npos ||
         message.find("count of distance codes in dynamic block is greater than 30") !=
             std::string::npos;
}

// Runs the codec and returns its checksum. It differs from a bare Inflate call only when it fails,
// where it may add the hint about --deflate64.
uint32_t Decode(Stream& source, Stream& destination, DeflateHelper& helper, bool deflate64) {
  try {
    return Inflate(source, destination, &helper);
  } catch (const InflateError& e) {
    // With --deflate64 already given the hint would be no help. The bare throw passes on the same
    // exception, type included.
    if (deflate64 || !OnlyDeflate64Reads(e)) throw;
    throw Error(std::string(e.what()) + " (is this a Deflate64 stream? try --deflate64)");
  }
}

void RunInflate(const InflateArgs& args) {
  // The parser cannot mark OUT as required, since --test-only does without it, so the rule is
  // checked here and a breach ends with the usage status.
  if (args.out.empty() && !args.test_only) {
    std::cerr << "binrepack: inflate needs OUT unless --test-only is given\n";
    SetExitStatus(kExitUsage);
    return;
  }
  DeflateHelper helper;
  int32_t options = helper.Options();
  // The flags are added to the options the helper starts with, so its defaults stay in force.
  if (args.deflate64) options |= kOptDeflate64;
  if (args.adler32) options |= kOptAdler32;
  if (args.test_only) options |= kOptTestOnly;
  helper.SetOptions(options);

  uint32_t checksum = 0;
  if (args.test_only) {
    // Nothing is written, so OUT is not even looked at.
    std::unique_ptr<Stream> source = OpenCodecSource(args.in);
    // Decode needs some destination stream even in a test run.
    MemoryStream nowhere;
    checksum = Decode(*source, nowhere, helper, args.deflate64);
  } else {
    // The order matters: the two names are compared first, then OUT is prepared, and only then is
    // IN opened, so that an unusable OUT is refused before any input is consumed.
    RefuseSameFile(args.in, args.out);
    CodecOutput out(args.out);
    std::unique_ptr<Stream> source = OpenCodecSource(args.in);
    checksum = Decode(*source, out.Open(), helper, args.deflate64);
    // Reached only when Decode returned normally. An exception skips it, and `out` is then
    // destroyed uncommitted.
    out.Commit();
  }
  // The helper's sizes belong to the decoding just done, so they are read after it.
  if (args.verbose)
    PrintCodecSummary(checksum, args.adler32, helper.CompressedSize(), helper.NormalSize());
}

const CommandRegistrar kInflate(50, [](CLI::App& app) {
  auto args = std::make_shared<InflateArgs>();
  auto* command = app.add_subcommand(
      "inflate", "Decode one raw deflate stream (no zlib or gzip wrapper) from IN into OUT");
  command->footer(
      "IN and OUT may be '-' for standard input and output. A pipe or device is read as it\n"
      "comes, with bounded memory. Decoding starts at the first byte of IN and stops after the\n"
      "final block; bytes after it are ignored (-v shows how many were consumed). OUT, when it\n"
      "is a file, is replaced only when the whole stream decoded; a pipe, a FIFO or a device is\n"
      "written as the data comes. On a data error the codec's message is printed, the exit\n"
      "status is 1 and an existing OUT file is left as it was (a new one is not created). An\n"
      "existing OUT that you may not write, or a folder, is refused before anything is read.");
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
  auto* verbose = command->add_flag(
      "-v,--verbose", args->verbose,
      "Print the checksum (8 hexadecimal digits) and the bytes consumed (in) and produced (out) "
      "on standard error");
  // The exclusion works both ways: -q together with -v is a parse error, which main reports with
  // the usage status.
  AddQuietFlag(*command, args->quiet)->excludes(verbose);
  command->callback([args] { RunInflate(*args); });
});

}  // namespace
}  // namespace binrepack::cli
