/*
 * Reads facts about the running Linux machine for the log header: the host name, /proc/cpuinfo,
 * the DMI files under /sys, the os-release files, the password database and the network interface
 * list. Each Get function reads afresh on every call and shares no state with the others. The file
 * helpers turn a missing or unreadable file into an empty string, so most fields come back empty
 * or zero instead of failing. Only GetComputerName and GetMacAddresses throw, when the host name
 * or the adapter list cannot be read.
 */
#include "common/system_info.h"

#include "common/exception.h"
#include "common/non_visual_utils.h"
#include "common/text.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>

namespace tarvex::common {
namespace {

// A missing or unreadable file leaves the line empty, so callers get "" rather than an error; only
// the first line is read, then trimmed.
std::string FirstLine(const char* file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return Trim(line);
}

// "key : value" pairs of the first processor in /proc/cpuinfo, and the count.
std::map<std::string, std::string> FirstProcessor(int& processors) {
  std::map<std::string, std::string> fields;
  processors = 0;
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = Trim(line.substr(0, colon));
    if (key == "processor") ++processors;
    // Counting runs to the end so processors holds the total, but fields are kept only until the
    // second "processor" line; a key seen twice keeps its first value.
    if (processors <= 1 && !fields.count(key)) fields[key] = Trim(line.substr(colon + 1));
  }
  return fields;
}

std::string OsReleaseValue(const std::string& key) {
  // The file under /usr/lib is consulted only when the one under /etc is missing or lacks the key.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      // A prefix test that includes the "=": key "ID" matches "ID=…" but not "ID_LIKE=…" or
      // "VERSION_ID=…".
      if (line.rfind(key + "=", 0) != 0) continue;
      std::string v = line.substr(key.size() + 1);
      // Only a value wrapped in double quotes is unwrapped; other values stay as written.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
  }
  return "";
}

}  // namespace

std::string GetComputerName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps the last byte zero, so the name stays terminated
  // even if gethostname truncates it.
  if (gethostname(name, sizeof name - 1) != 0) throw Exception("the computer name could not be read");
  std::string host = name;
  // Only the part before the first dot is returned: "node7.lab.local" gives "node7", and a name
  // with no dot comes back whole.
  return host.substr(0, host.find('.'));
}

std::string GetDomainName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0) {
    std::string host = name;
    auto dot = host.find('.');
    if (dot != std::string::npos) return host.substr(dot + 1);
  }
  // With no dot in the host name, the kernel's NIS domain is used instead; the kernel reports an
  // unset one as "(none)".
  std::string nis = FirstLine("/proc/sys/kernel/domainname");
  return nis == "(none)" ? "" : nis;
}

TCpuDescription GetCpuDescription() {
  TCpuDescription cpu;
  auto fields = FirstProcessor(cpu.Processors);
  // When "cpu cores" is missing or not a number, the logical processor count is used instead.
  cpu.Cores = StrToIntDef(fields["cpu cores"], cpu.Processors);
  cpu.Family = StrToIntDef(fields["cpu family"], 0);
  cpu.Model = StrToIntDef(fields["model"], 0);
  cpu.Step = StrToIntDef(fields["stepping"], 0);
  cpu.Vendor = fields["vendor_id"];
  if (cpu.Vendor.empty()) cpu.Vendor = fields["CPU implementer"];
  if (cpu.Vendor == "GenuineIntel")
    cpu.Manufacturer = "Intel";
  else if (cpu.Vendor == "AuthenticAMD")
    cpu.Manufacturer = "AMD";
  else
    cpu.Manufacturer = cpu.Vendor;
  cpu.Name = fields["model name"];
  return cpu;
}

TBiosDescription GetBiosDescription() {
  TBiosDescription bios;
  bios.Name = FirstLine("/sys/class/dmi/id/bios_vendor");
  bios.Version = FirstLine("/sys/class/dmi/id/bios_version");
  bios.Extended = FirstLine("/sys/class/dmi/id/bios_release");
  std::string date = FirstLine("/sys/class/dmi/id/bios_date");  // mm/dd/yyyy
  // Midnight is appended so the value matches the Date field's "mm/dd/yyyy hh:nn:ss" form; an
  // unreadable date stays empty.
  if (!date.empty()) bios.Date = date + " 00:00:00";
  return bios;
}

TSystemDescription GetSystemDescription() {
  TSystemDescription sys;
  sys.Product = OsReleaseValue("PRETTY_NAME");
  utsname u{};
  if (uname(&u) == 0) {
    // When neither os-release file gives PRETTY_NAME, the kernel's system name stands in.
    if (sys.Product.empty()) sys.Product = u.sysname;
    sys.ServicePack = u.release;
  }
  if (passwd* pw = getpwuid(geteuid())) sys.Owner = pw->pw_name;
  return sys;
}

std::vector<std::string> GetMacAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) throw Exception("the network adapters could not be listed");
  // The guard frees the list on every exit, including when building a string throws.
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> guard(list, freeifaddrs);
  std::vector<std::string> macs;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // Only link-layer (AF_PACKET) entries carry hardware addresses; loopback interfaces are
    // skipped.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen != 6) continue;
    // An all-zero address is skipped.
    if (std::all_of(ll->sll_addr, ll->sll_addr + 6, [](unsigned char b) { return b == 0; })) continue;
    std::string mac;
    for (int i = 0; i < 6; ++i) mac += (i ? "-" : "") + ByteToHex(ll->sll_addr[i]);
    // An address seen on several entries is listed once, at its first position.
    if (std::find(macs.begin(), macs.end(), mac) == macs.end()) macs.push_back(mac);
  }
  return macs;
}

}  // namespace tarvex::common
