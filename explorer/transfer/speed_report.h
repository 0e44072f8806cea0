// The throughput report a user may post after a transfer: what the machine and the player are, and
// how fast the run was, as the query of a web address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The processor as the report names it.
struct ProcessorInfo {
  std::string Maker = "X86";  // "AMD", "INTEL" or "X86"
  int32_t Mhz = 0;            // the first processor's clock, 0 when unknown
};

// The maker and clock of the first processor of a /proc/cpuinfo text ("vendor_id": "AuthenticAMD"
// gives "AMD", "GenuineIntel" "INTEL", anything else or nothing "X86"; "cpu MHz" in whole MHz).
ProcessorInfo ParseCpuInfo(std::string_view text);
// ParseCpuInfo of this machine's /proc/cpuinfo.
ProcessorInfo ReadProcessorInfo();
// The clock rounded up to a multiple of 5 MHz.
int32_t RoundProcessorSpeed(int32_t mhz);
// The operating system: the kernel's name and release ("Linux 6.1.0-18-amd64").
std::string OperatingSystemText();
// The player family as the report names it, from the client's family code and driver id word ("JB",
// "J2", "J3", "JZ", "II", "MV"); empty for any other.
std::string ReportDeviceType(int32_t family, int32_t driverWord);

struct SpeedReport {
  std::string CpuMake;
  std::string CpuSpeed;
  std::string Os;
  std::string Version;
  std::string DeviceType;
  std::string HardwareVersion;
  std::string FirmwareVersion;
  int64_t HundredthsMbps = 0;  // throughput in hundredths of a Mbit/s
  int32_t FileCount = 0;
};

// "cpu_make=...&cpu_speed=...&os=...&qrvx_ver=...&dev_type=...&dev_hwver=...&dev_fwver=...&qrvx_mbps=
// ...&qrvx_sampsize=..." with every value escaped for a query (EscapeQueryValue).
std::string FormatSpeedReportQuery(const SpeedReport& report);
// Blanks become '+', every byte but A-Z a-z 0-9 - . _ ~ becomes %XX.
std::string EscapeQueryValue(std::string_view value);
// Whether the text is an http:// or https:// address (scheme case-blind) with something after it.
bool IsWebAddress(std::string_view text);
