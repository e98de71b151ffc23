/*
 * Gathers the opening lines of a log as plain strings and leaves the writing to the caller.
 * Language, locale, computer and domain come first, then the optional machine block, a blank line
 * and the system version. An exception while gathering adds a notice line and keeps the lines
 * already added.
 */
#include "common/log_header.h"

#include "common/system_info.h"
#include "common/version_utils.h"
#include "common/win_utils.h"

#include <exception>

namespace tarvex::common {
namespace {

void AddMachineBlock(std::vector<std::string>& lines) {
  TCpuDescription cpu = GetCpuDescription();
  lines.push_back("CPU      : " + std::to_string(cpu.Processors));
  lines.push_back("     Processor    : " + std::to_string(cpu.Cores));
  lines.push_back("     Family       : " + std::to_string(cpu.Family));
  lines.push_back("     Model        : " + std::to_string(cpu.Model));
  lines.push_back("     Step         : " + std::to_string(cpu.Step));
  lines.push_back("     Vendor       : " + cpu.Vendor);
  lines.push_back("     Manufacturer : " + cpu.Manufacturer);
  lines.push_back("     Name         : " + cpu.Name);

  TBiosDescription bios = GetBiosDescription();
  lines.push_back("BIOS     : " + bios.Name);
  lines.push_back("     Version      : " + bios.Version);
  lines.push_back("     Extended     : " + bios.Extended);
  lines.push_back("     Date         : " + bios.Date);

  TSystemDescription sys = GetSystemDescription();
  lines.push_back("Windows  : " + sys.Product);
  lines.push_back("     Service pack : " + sys.ServicePack);
  lines.push_back("     Owner        : " + sys.Owner);
  lines.push_back("     Registered to: " + sys.Organisation);

  // Only a std::exception from listing adapters is caught here, and it is thrown before the
  // heading is added, so a failure leaves no "MAC addresses:" line. Any other failure reaches
  // LogHeaderLines.
  try {
    std::vector<std::string> macs = GetMacAddresses();
    lines.push_back("MAC addresses:");
    for (const auto& mac : macs) lines.push_back("     " + mac);
  } catch (const std::exception&) {
    // Adapters that cannot be listed are left out.
  }

  for (const std::string& drive : GetMountPoints()) {
    TDriveInfo info;
    // A mount point whose details cannot be read is left out, with no line at all.
    if (!GetDriveInfo(drive, info)) continue;
    lines.push_back(drive + "    :");
    lines.push_back("     Type         :" + info.TypeName);
    lines.push_back("     VolumeInfo   :" + info.VolumeName);
    lines.push_back("     SerialNo     :" + info.Serial);
    lines.push_back("     ReadWrite    :" + info.ReadWrite);
    lines.push_back("     DriveSize    :" + std::to_string(info.SizeBytes));
    lines.push_back("     DriveFree    :" + std::to_string(info.FreeBytes));
  }
}

}  // namespace

std::vector<std::string> LogHeaderLines(bool machineInfo) {
  const std::string rule(86, '=');
  std::vector<std::string> lines = {"", rule, "START OF LOG", rule};
  try {
    lines.push_back("Language : " + GetSystemLanguageName());
    lines.push_back("Locale   : " + GetLocaleLanguageName());
    lines.push_back("Computer : " + GetComputerName());
    lines.push_back("Domain   : " + GetDomainName());
    if (machineInfo) AddMachineBlock(lines);
  } catch (...) {
    lines.push_back("*** full system information could not be obtained ***");
  }
  lines.push_back("");
  // This is outside the try, so the version line comes after the failure notice when there is one.
  lines.push_back(GetWindowsVersionStr());
  return lines;
}

}  // namespace tarvex::common
