// binrepack deflate: compresses a file (or standard input) into raw deflate data.
#include <iostream>
#include <memory>
#include <string>

#include "archive/decoding_check.h"
#include "archive/entry_content.h"
#include "archive/listed_name.h"
#include "cli/codec_io.h"
#include "cli/command.h"
#include "cli/quiet.h"
#include "deflate/codec.h"
#include "io/error.h"
#include "io/stream.h"
#include "io/stream_section.h"

namespace binrepack::cli {
namespace {

// Filled in by the argument parser and read by RunDeflate after it. An empty preset or blocks
// means the option was not given, and the helper's own default then stands.
struct DeflateOptions {
  std::string in;
  std::string out;
  bool deflate64 = false;
  bool adler32 = false;
  std::string preset;
  std::string blocks;
  bool verbose = false;
  bool quiet = false;
};

// Runs in a fixed order: refuse bad names, set up the helper, compress, decode the result again,
// and commit last. Nothing is caught here, so an error at an earlier step skips the Commit.
void RunDeflate(const DeflateOptions& o) {
  RefuseSameFile(o.in, o.out);
  CodecOutput out(o.out);
  std::unique_ptr<Stream> source = OpenCodecSource(o.in);
  DeflateHelper helper;
  // The parser accepts one-character names alone, so the first character is the whole preset.
  if (!o.preset.empty()) helper.SetPKZipOption(o.preset[0]);
  if (!o.blocks.empty()) {
    // The last case covers "all", which allows the three kinds together.
    const int32_t kinds = o.blocks == "stored"    ? kOptStored
                          : o.blocks == "static"  ? kOptStatic
                          : o.blocks == "dynamic" ? kOptDynamic
                                                  : kOptStored | kOptStatic | kOptDynamic;
    // The three kind bits are cleared before the chosen ones are set, so other options survive.
    // This comes after the preset and so overrides its kinds: --preset 0 --blocks dynamic leaves
    // dynamic as the one kind allowed.
    helper.SetOptions((helper.Options() & ~(kOptStored | kOptStatic | kOptDynamic)) | kinds);
  }
  // The checksum and the format are no tuning: the preset letter, and with it the tuning,
  // stays as it is.
  if (o.adler32) helper.AssignOptions(helper.Options() | kOptAdler32);
  if (o.deflate64) {
    // The option bit and the window go together: 65536 is the 64 KiB window of Deflate64.
    helper.AssignOptions(helper.Options() | kOptDeflate64);
    helper.SetWindowSize(65536);
  }
  // What was written is decoded again before the command reports success: read back from the
  // new file before it takes OUT's place, or decoded as it goes when OUT is written in order
  // (a pipe), against the checksum and the length the compressor read.
  Stream& destination = out.Open();
  // Taken once the options are final; the check needs just these two bits, since tuning does not
  // alter how the data is decoded.
  const int32_t format = helper.Options() & (kOptDeflate64 | kOptAdler32);
  uint32_t checksum = 0;
  if (out.InOrder()) {
    DecodingCheck check(destination, format);
    // The data passes through the check on its way to the destination. What has gone down a pipe
    // cannot be taken back, so on a mismatch the message tells the user not to use it.
    checksum = Deflate(*source, check, &helper);
    if (!check.Matches(static_cast<uint64_t>(helper.NormalSize()), checksum)) {
      throw Error("internal error: the compressed data written to " + DisplayName(o.out) +
                  " did not decode to " + DisplayName(o.in) +
                  ": do not use it. This is a fault of binrepack: please report it with that "
                  "input.");
    }
  } else {
    checksum = Deflate(*source, destination, &helper);
    // Covers exactly the bytes the helper counted as compressed, from the start of the new file.
    StreamSection written(destination, 0, helper.CompressedSize());
    if (!DeflatedDataMatches(written, static_cast<uint64_t>(helper.NormalSize()), checksum,
                             format)) {
      // Thrown ahead of Commit, which is why the message can say OUT is unchanged.
      throw Error("internal error: the compressed data did not decode to " + DisplayName(o.in) +
                  "; " + DisplayName(o.out) +
                  " is unchanged. This is a fault of binrepack: please report it with that "
                  "file.");
    }
  }
  out.Commit();
  if (o.verbose) {
    PrintCodecSummary(checksum, o.adler32, helper.NormalSize(), helper.CompressedSize());
  }
}

const CommandRegistrar kDeflate(60, [](CLI::App& app) {
  auto options = std::make_shared<DeflateOptions>();
  auto* command = app.add_subcommand("deflate", "Compress IN into raw deflate data in OUT");
  // Fixed text: the preset figures are not computed from the codec, so a change of tuning must be
  // made here by hand as well.
  command->footer(
      "IN and OUT may be '-' for standard input and output. A pipe or device is read as it\n"
      "comes, with bounded memory (--preset 0 and --blocks stored need the source's size, so\n"
      "they keep what exceeds memory in an unnamed temporary file). OUT, when it is a file, is\n"
      "replaced only on success; IN and OUT must not name the same file.\n"
      "\n"
      "With no options, or only --adler32 or --deflate64, the data is exactly what pack writes\n"
      "for a compressed entry: the default tuning (that of preset 2: ample length 8, chain 32,\n"
      "lazy limit 16, lazy matching, every block kind) and one test: when the first kilobyte is\n"
      "coded without a literal byte 0, the three lengths double (to 16, 64 and 32) for the rest\n"
      "of the source. --preset n is the same. The other presets set, without that test:\n"
      "  0  stored blocks only\n"
      "  2  the default tuning\n"
      "  f  ample length 4, chain 32, lazy limit 6\n"
      "  s  ample length 4, chain 4, lazy limit 4\n"
      "  x  ample length 64, chain 4096, lazy limit 258\n"
      "--blocks stored, static or dynamic limits the block kinds; the lengths stay, but the\n"
      "first-kilobyte test is dropped.");
  command->add_option("IN", options->in, "Source file, or - for standard input")->required();
  command->add_option("OUT", options->out, "Destination file, or - for standard output")
      ->required();
  command->add_flag("--deflate64", options->deflate64,
                    "Write Deflate64 data (64 KiB window, long matches); the tuning stays");
  command->add_flag("--adler32", options->adler32,
                    "Report the Adler-32 of the source instead of its CRC-32; the data stays");
  command
      ->add_option("--preset", options->preset,
                   "Tuning preset (default n): 0 stored, 2, f, n, s or x; see below")
      ->check(CLI::IsMember({"0", "2", "f", "n", "s", "x"}, CLI::ignore_case));
  command->add_option("--blocks", options->blocks, "Block kinds allowed")
      ->check(CLI::IsMember({"stored", "static", "dynamic", "all"}));
  auto* verbose = command->add_flag("-v,--verbose", options->verbose,
                                    "Print the checksum and the sizes on standard error");
  // Giving -q and -v together is a usage error; verbose is kept in a variable for this call.
  AddQuietFlag(*command, options->quiet)->excludes(verbose);
  // The lambda holds the shared pointer, which keeps the options alive after this setup returns
  // and until the command runs.
  command->callback([options] { RunDeflate(*options); });
});

}  // namespace
}  // namespace binrepack::cli
