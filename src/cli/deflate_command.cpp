// binrepack deflate: compresses a file (or standard input) into raw deflate data.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "cli/command.h"
#include "deflate/driver.h"
#include "io/stream.h"

namespace binrepack::cli {
namespace {

struct DeflateOptions {
  std::string in;
  std::string out;
  bool deflate64 = false;
  bool adler32 = false;
  std::string preset;
  std::string blocks;
  bool verbose = false;
};

// Reads a whole stream that cannot seek (a pipe, standard input) into memory.
std::unique_ptr<MemoryStream> ReadAll(std::FILE* file) {
  auto memory = std::make_unique<MemoryStream>();
  uint8_t buffer[65536];
  for (;;) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, file);
    if (n > 0) memory->Write(buffer, static_cast<int64_t>(n));
    if (n < sizeof buffer) {
      if (std::ferror(file)) throw StreamReadError();
      break;
    }
  }
  memory->SetPosition(0);
  return memory;
}

std::unique_ptr<Stream> OpenSource(const std::string& name) {
  if (name == "-") return ReadAll(stdin);
  const std::filesystem::path path(name);
  if (std::filesystem::is_regular_file(path)) return std::make_unique<FileStream>(name, FileMode::kOpenReadShared);
  // Stored blocks re-read the source, so a source that cannot seek is read into memory first.
  FileStream stream(name, FileMode::kOpenReadShared);
  auto memory = std::make_unique<MemoryStream>();
  uint8_t buffer[65536];
  for (;;) {
    const int64_t n = stream.Read(buffer, sizeof buffer);
    if (n <= 0) break;
    memory->Write(buffer, n);
  }
  memory->SetPosition(0);
  return memory;
}

bool AnyCodecOption(const DeflateOptions& o) {
  return o.deflate64 || o.adler32 || !o.preset.empty() || !o.blocks.empty();
}

void RunDeflate(const DeflateOptions& o) {
  std::unique_ptr<Stream> source = OpenSource(o.in);
  DeflateHelper helper;
  if (!o.preset.empty()) helper.SetPKZipOption(o.preset[0]);
  if (!o.blocks.empty()) {
    const int32_t kinds = o.blocks == "stored"   ? kOptStored
                          : o.blocks == "static" ? kOptStatic
                          : o.blocks == "dynamic" ? kOptDynamic
                                                  : kOptStored | kOptStatic | kOptDynamic;
    helper.SetOptions((helper.Options() & ~(kOptStored | kOptStatic | kOptDynamic)) | kinds);
  }
  if (o.adler32) helper.SetOptions(helper.Options() | kOptAdler32);
  if (o.deflate64) {
    helper.SetOptions(helper.Options() | kOptDeflate64);
    helper.SetWindowSize(65536);
  }

  uint32_t checksum = 0;
  const bool to_stdout = o.out == "-";
  std::unique_ptr<Stream> dest;
  if (to_stdout) {
    dest = std::make_unique<MemoryStream>();
  } else {
    dest = std::make_unique<FileStream>(o.out, FileMode::kCreate);
  }
  try {
    if (AnyCodecOption(o) || o.verbose) {
      checksum = Deflate(*source, *dest, &helper);
    } else {
      checksum = DeflateDefault(*source, *dest);
    }
  } catch (...) {
    if (!to_stdout) {
      dest.reset();
      std::error_code ignored;
      std::filesystem::remove(o.out, ignored);
    }
    throw;
  }
  if (to_stdout) {
    auto* memory = static_cast<MemoryStream*>(dest.get());
    if (std::fwrite(memory->Data(), 1, static_cast<size_t>(memory->Size()), stdout) !=
            static_cast<size_t>(memory->Size()) ||
        std::fflush(stdout) != 0) {
      throw StreamWriteError();
    }
  }
  if (o.verbose) {
    char line[160];
    std::snprintf(line, sizeof line, "%s 0x%08X, %lld bytes in, %lld bytes out",
                  (helper.Options() & kOptAdler32) ? "adler32" : "crc32", checksum,
                  static_cast<long long>(helper.NormalSize()), static_cast<long long>(helper.CompressedSize()));
    std::cerr << line << "\n";
  }
}

const CommandRegistrar kDeflate(60, [](CLI::App& app) {
  auto options = std::make_shared<DeflateOptions>();
  auto* command = app.add_subcommand("deflate", "Compress IN into raw deflate data in OUT");
  command->add_option("IN", options->in, "Source file, or - for standard input")->required();
  command->add_option("OUT", options->out, "Destination file, or - for standard output")->required();
  command->add_flag("--deflate64", options->deflate64, "Write Deflate64 data (64 KiB window, long matches)");
  command->add_flag("--adler32", options->adler32, "Report the Adler-32 of the source instead of its CRC-32");
  command->add_option("--preset", options->preset, "Tuning preset: 0 (stored), 2, f (fast), n, s (speed), x (max)")
      ->check(CLI::IsMember({"0", "2", "f", "n", "s", "x"}));
  command->add_option("--blocks", options->blocks, "Block kinds allowed")
      ->check(CLI::IsMember({"stored", "static", "dynamic", "all"}));
  command->add_flag("-v,--verbose", options->verbose, "Print the checksum and the sizes on standard error");
  command->callback([options] { RunDeflate(*options); });
});

}  // namespace
}  // namespace binrepack::cli
