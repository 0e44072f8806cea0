/*
 * Turns what is known about the machine and the player into the text of a query. ParseCpuInfo does
 * the parsing on text alone, and ReadProcessorInfo only feeds it the live file. The caller
 * collects the values into a SpeedReport, and FormatSpeedReportQuery escapes the texts and joins
 * them. Nothing here keeps state between calls, and unknown input gives a fallback value instead
 * of an error.
 */
#include "explorer/transfer/speed_report.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/util/trim.h"

ProcessorInfo ParseCpuInfo(std::string_view text) {
  ProcessorInfo info;
  bool vendorSeen = false;
  bool mhzSeen = false;
  // Stops once both keys were seen, so later processors in the text are not read.
  while (!text.empty() && !(vendorSeen && mhzSeen)) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline consumes the rest, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = TrimText(line.substr(0, colon));
    const std::string value(TrimText(line.substr(colon + 1)));
    if (key == "vendor_id" && !vendorSeen) {
      vendorSeen = true;
      if (value == "AuthenticAMD") info.Maker = "AMD";
      if (value == "GenuineIntel") info.Maker = "INTEL";
    } else if (key == "cpu MHz" && !mhzSeen) {
      mhzSeen = true;
      const double mhz = std::strtod(value.c_str(), nullptr);
      // The upper bound keeps the cast within int32_t; text that is no number gives 0. "2394.454"
      // gives 2394.
      info.Mhz = mhz > 0 && mhz < 1e9 ? static_cast<int32_t>(mhz) : 0;
    }
  }
  return info;
}

ProcessorInfo ReadProcessorInfo() {
  std::ifstream in("/proc/cpuinfo", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseCpuInfo(text);
}

// Adding 4 before the whole division rounds up: 2394 gives 2398 / 5 = 479, so 2395, while 2395
// stays 2395.
int32_t RoundProcessorSpeed(int32_t mhz) { return mhz <= 0 ? 0 : (mhz + 4) / 5 * 5; }

std::string OperatingSystemText() {
  struct utsname name {};
  if (::uname(&name) != 0) return "Linux";
  return std::string(name.sysname) + " " + name.release;
}

std::string ReportDeviceType(int32_t family, int32_t driverWord) {
  if (family == 0 && driverWord >= 1 && driverWord <= 4) {
    static constexpr const char* kJukeboxes[] = {"JB", "J2", "J3", "JZ"};
    return kJukeboxes[driverWord - 1];
  }
  if (family == 1 && driverWord == 0) return "II";
  if (family == 1 && driverWord == 1) return "JB";
  if (family == 5 && driverWord == 0) return "MV";
  return {};
}

std::string EscapeQueryValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    // Unsigned, because a negative char would shift to a negative index into kHex. Byte 0xC3 gives
    // indexes 12 and 3, so "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ') {
      out += '+';
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// The two numbers go in unescaped, as their digits need none; 12.34 Mbit/s is sent as 1234.
std::string FormatSpeedReportQuery(const SpeedReport& r) {
  return "cpu_make=" + EscapeQueryValue(r.CpuMake) + "&cpu_speed=" + EscapeQueryValue(r.CpuSpeed) +
         "&os=" + EscapeQueryValue(r.Os) + "&qrvx_ver=" + EscapeQueryValue(r.Version) +
         "&dev_type=" + EscapeQueryValue(r.DeviceType) + "&dev_hwver=" + EscapeQueryValue(r.HardwareVersion) +
         "&dev_fwver=" + EscapeQueryValue(r.FirmwareVersion) + "&qrvx_mbps=" + std::to_string(r.HundredthsMbps) +
         "&qrvx_sampsize=" + std::to_string(r.FileCount);
}

bool IsWebAddress(std::string_view text) {
  const auto hasScheme = [&](std::string_view scheme) {
    if (text.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      char c = text[i];
      // Only the text is folded, so the schemes passed in must be lower case.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  return hasScheme("http://") || hasScheme("https://");
}
