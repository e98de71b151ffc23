/*
 * Lists the customisation attributes once, as a table that pairs each attribute's name in the file
 * with the form its value is written in and a pointer to the TCustomizations member that holds it,
 * so one loop over the table can reach every switch.
 */
#include "server/tarvex_config.h"

namespace tarvex::server {

const std::vector<TCustomizationField>& CustomizationFields() {
  using C = TCustomizations;
  using F = TCustomizationForm;
  // A function-local static, so it is built on the first call and every later call returns the
  // same vector. The form and the member pointer are chosen separately: CFShoePairValidation is
  // written as DomBoolean yet points to a bool, and the pointer's type alone picks the variant
  // alternative.
  static const std::vector<TCustomizationField> fields = {
      {"CFItemConsolidation", F::Boolean, &C::CFItemConsolidation},
      {"CFInvoiceTypeValidation", F::Boolean, &C::CFInvoiceTypeValidation},
      {"CFAutoReturnInvoice", F::Boolean, &C::CFAutoReturnInvoice},
      {"CFInvoiceItemLimit", F::Integer, &C::CFInvoiceItemLimit},
      {"CFAskReasonForInvoiceDiscard", F::Boolean, &C::CFAskReasonForInvoiceDiscard},
      {"CFHomeDelivery", F::Boolean, &C::CFHomeDelivery},
      {"CFHDFlagFieldName", F::Text, &C::CFHDFlagFieldName},
      {"CFHDFlagFieldValue", F::Text, &C::CFHDFlagFieldValue},
      {"CFHDDeliveryDateFieldName", F::Text, &C::CFHDDeliveryDateFieldName},
      {"CFHDDateFormat", F::Text, &C::CFHDDateFormat},
      {"CFHDStartWith", F::Text, &C::CFHDStartWith},
      {"CFHDEndWith", F::Text, &C::CFHDEndWith},
      {"CFPromoItems", F::Boolean, &C::CFPromoItems},
      {"CFPromoFlagFieldName", F::Text, &C::CFPromoFlagFieldName},
      {"CFPromoFlagFieldValues", F::Text, &C::CFPromoFlagFieldValues},
      {"CFPrintDesigns", F::Boolean, &C::CFPrintDesigns},
      {"CFPrintReturnDesignName", F::Text, &C::CFPrintReturnDesignName},
      {"CFPrintReturnPrinterName", F::Text, &C::CFPrintReturnPrinterName},
      {"CFPrintExchangeDesignName", F::Text, &C::CFPrintExchangeDesignName},
      {"CFPrintExchangePrinterName", F::Text, &C::CFPrintExchangePrinterName},
      {"CFPrintDoubleFieldName", F::Text, &C::CFPrintDoubleFieldName},
      {"CFPrintDoubleValue", F::Text, &C::CFPrintDoubleValue},
      {"CFPrintDoubleDesignName", F::Text, &C::CFPrintDoubleDesignName},
      {"CFPrintDoublePrinterName", F::Text, &C::CFPrintDoublePrinterName},
      {"CFShoePairValidation", F::DomBoolean, &C::CFShoePairValidation},
  };
  return fields;
}

}  // namespace tarvex::server
