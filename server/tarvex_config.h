#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "promotions/promo_logging.h"
#include "server/devices.h"
#include "server/eft_config.h"
#include "server/named_list.h"
#include "server/tarvex_user.h"

namespace tarvex::server {

// The SMTP settings of the EMAIL command and the mail test.
struct TSMTPSettings {
  std::string Host;
  int32_t Port = 587;
  std::string Username;
  std::string Password;
  std::string DefaultFromAddr;
  std::string DefaultFromName;
  // A file without SMTP settings sends over TLS, as one without UseTLS does.
  bool UseTLS = true;
  bool operator==(const TSMTPSettings&) const = default;
};

// Customer-specific switches, stored and edited only.
struct TCustomizations {
  bool CFItemConsolidation = false;
  bool CFInvoiceTypeValidation = false;
  bool CFAutoReturnInvoice = false;
  int32_t CFInvoiceItemLimit = std::numeric_limits<int32_t>::max();
  bool CFAskReasonForInvoiceDiscard = false;
  bool CFHomeDelivery = false;
  std::string CFHDFlagFieldName;
  std::string CFHDFlagFieldValue;
  std::string CFHDDeliveryDateFieldName;
  std::string CFHDDateFormat;
  std::string CFHDStartWith;
  std::string CFHDEndWith;
  bool CFPromoItems = false;
  std::string CFPromoFlagFieldName;
  std::string CFPromoFlagFieldValues;
  bool CFPrintDesigns = false;
  std::string CFPrintReturnDesignName;
  std::string CFPrintReturnPrinterName;
  std::string CFPrintExchangeDesignName;
  std::string CFPrintExchangePrinterName;
  std::string CFPrintDoubleFieldName;
  std::string CFPrintDoubleValue;
  std::string CFPrintDoubleDesignName;
  std::string CFPrintDoublePrinterName;
  bool CFShoePairValidation = false;
  bool operator==(const TCustomizations&) const = default;
};

// How a customisation value is written to the file.
enum class TCustomizationForm { Boolean, DomBoolean, Integer, Text };

// One customisation attribute: its name in the file, its form and its member.
struct TCustomizationField {
  const char* Name;
  TCustomizationForm Form;
  std::variant<bool TCustomizations::*, int32_t TCustomizations::*, std::string TCustomizations::*> Member;
};

// The customisation attributes in the order the file holds them.
const std::vector<TCustomizationField>& CustomizationFields();

// The whole configuration as Tarvex.cfg holds it (the messaging end-points
// and the logger's level aside, which live in their own owners). Readers
// hold one published copy for as long as they use it; a load or an edit
// publishes a new copy whole, never changing one that is published.
struct TTarvexConfig {
  // The processors used for credit cards, debit cards, gift cards and checks.
  std::string cc;
  std::string dc;
  std::string gc;
  std::string chk;
  int32_t PromoLoggingLevel = 0;
  int32_t DefaultSbsNo = 1;
  int32_t DefaultStoreNo = 1;
  std::string ECMDir;
  std::string ECMProcInDir;
  std::string ECMUsername;
  std::string ECMPassword;
  TSMTPSettings SMTP;
  int32_t ScriptServerPort = 21501;
  int32_t MessageServerPort = 21502;
  int32_t RESTServerPort = 80;
  TCustomizations Customizations;

  // User name to user.
  TNamedList<TTarvexUser> UserList;
  // Device id to device.
  TNamedList<TTarvexDevice> DeviceList;
  // Processor name to processor.
  TNamedList<TTarvexEFTConfig> EFTProcessorList;

  bool operator==(const TTarvexConfig&) const = default;
};

using TConfigSnapshot = std::shared_ptr<const TTarvexConfig>;

// Holds the published configuration. Publishing swaps the whole snapshot;
// a reader's snapshot stays valid and unchanged until the reader lets it go.
class TConfigHolder {
 public:
  TConfigHolder() : FCurrent(std::make_shared<const TTarvexConfig>()) {}
  TConfigSnapshot Current() const {
    std::lock_guard lock(FLock);
    return FCurrent;
  }
  void Publish(TConfigSnapshot AConfig) {
    std::lock_guard lock(FLock);
    // The promotions engine logs by this level and cannot see the configuration.
    promotions::SetPromoLoggingLevel(AConfig ? AConfig->PromoLoggingLevel : 0);
    FCurrent.swap(AConfig);
    // The old snapshot goes when AConfig leaves scope, outside the lock.
  }

 private:
  mutable std::mutex FLock;
  TConfigSnapshot FCurrent;
};

}  // namespace tarvex::server
