#pragma once

#include <string>
#include <vector>

// Facts about the machine for the log header.
namespace tarvex::common {

struct TCpuDescription {
  int Processors = 0;  // logical processors
  int Cores = 0;       // cores of the first processor package
  int Family = 0;
  int Model = 0;
  int Step = 0;
  std::string Vendor;
  std::string Manufacturer;
  std::string Name;
};

struct TBiosDescription {
  std::string Name;
  std::string Version;
  std::string Extended;
  std::string Date;  // "mm/dd/yyyy hh:nn:ss", empty when unknown
};

struct TSystemDescription {
  std::string Product;      // the distribution's name
  std::string ServicePack;  // the kernel release
  std::string Owner;        // the account the program runs as
  std::string Organisation;
};

std::string GetComputerName();
// The DNS domain of this host, empty when it has none.
std::string GetDomainName();
TCpuDescription GetCpuDescription();
TBiosDescription GetBiosDescription();
TSystemDescription GetSystemDescription();
// Hardware addresses of the network adapters as "00-1A-2B-3C-4D-5E"; throws
// when they cannot be listed.
std::vector<std::string> GetMacAddresses();

}  // namespace tarvex::common
