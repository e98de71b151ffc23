/*
 * Fixes at compile time the four rule tables, each column's name and the type its values are
 * converted to, in the order a query reads them. PromoColumnDef and PromoTableDef have consteval
 * constructors, so every name here is built into the program. ID is the first column of every
 * table, which OpenQuery's sort on column 0 and the row named in ConvertPromoCell's conversion
 * errors rely on.
 */
#pragma once

#include "promotions/promo_store.h"

// The four rule tables of the promotions database and the columns the engine
// reads from each, in reading order. The SQLite schema is made from the same rows.
namespace tarvex::promotions {

using FT = PromoFieldType;

// clang-format off
inline constexpr PromoColumnDef kPromosColumns[] = {
    {"ID", FT::Integer},
    {"ItemFilter", FT::Text},
    {"PromoName", FT::Text},
    {"Start Date", FT::DateTime},
    {"End Date", FT::DateTime},
    {"Discount", FT::Float},
    {"DiscountType", FT::Text},
    {"CombineWithQtyDisc", FT::Boolean},
    {"FilterLevel", FT::Text},
    {"PriceLevels", FT::Text},
    {"DiscReason", FT::Text},
    {"RecurringDisc", FT::Text},
    {"CouponCode", FT::Text},
    {"SBSNo", FT::Integer},
    {"Priority", FT::Integer},
};

// Names must match the database exactly, since a missing column raises EPromoDatabaseError; this
// table spells its dates "StartDate" and "EndDate" and its type "DiscType", unlike Promos.
inline constexpr PromoColumnDef kQtyDiscColumns[] = {
    {"ID", FT::Integer},
    {"Group", FT::Integer},
    {"ItemFilter", FT::Text},
    {"ApplyToFilter", FT::Text},
    {"FromQty", FT::Float},
    {"ToQty", FT::Float},
    {"Discount", FT::Float},
    {"DiscType", FT::Text},
    {"ComWPromos", FT::Boolean},
    {"PriceLevels", FT::Text},
    {"PromoName", FT::Text},
    {"DiscReason", FT::Text},
    {"RecurringDisc", FT::Text},
    {"CouponCode", FT::Text},
    {"StartDate", FT::DateTime},
    {"EndDate", FT::DateTime},
    {"SBSNo", FT::Integer},
    {"Priority", FT::Integer},
};

// A rule here gives a fixed Price; CalcPricing turns it into a discount against the price left on
// the line.
inline constexpr PromoColumnDef kPricingColumns[] = {
    {"ID", FT::Integer},
    {"ItemFilter", FT::Text},
    {"StartDate", FT::DateTime},
    {"EndDate", FT::DateTime},
    {"Price", FT::Float},
    {"PriceLevels", FT::Text},
    {"PromoName", FT::Text},
    {"DiscReason", FT::Text},
    {"RecurringDisc", FT::Text},
    {"CouponCode", FT::Text},
    {"SBSNo", FT::Integer},
    {"Priority", FT::Integer},
};

// Amount and BuyThreshold are Currency, which PromoQuery reads through AsFloat like Float columns;
// StartTime and EndTime are DateTime values, the same type as the dates.
inline constexpr PromoColumnDef kBOGOColumns[] = {
    {"ID", FT::Integer},
    {"BuyItemFilter", FT::Text},
    {"AppliesToRule", FT::Text},
    {"BuyQty", FT::Integer},
    {"GetItemFilter", FT::Text},
    {"ApplyOnce", FT::Boolean},
    {"DiscType", FT::Text},
    {"Amount", FT::Currency},
    {"GetQty", FT::Integer},
    {"StartDate", FT::DateTime},
    {"EndDate", FT::DateTime},
    {"StartTime", FT::DateTime},
    {"EndTime", FT::DateTime},
    {"ApplyHighLow", FT::Text},
    {"CouponCode", FT::Text},
    {"PromoName", FT::Text},
    {"DiscReason", FT::Text},
    {"UseSubTotal", FT::Boolean},
    {"BuyThreshold", FT::Currency},
    {"SBSNo", FT::Integer},
    {"Priority", FT::Integer},
};

// clang-format on

inline constexpr PromoTableDef kPromosTable{"Promos", kPromosColumns};
// Each definition refers to its constexpr array, so the span stays valid for the life of the
// program.
inline constexpr PromoTableDef kQtyDiscTable{"QtyDisc", kQtyDiscColumns};
inline constexpr PromoTableDef kPricingTable{"Pricing", kPricingColumns};
inline constexpr PromoTableDef kBOGOTable{"BOGO", kBOGOColumns};

// All four tables, in the order Promos, QtyDisc, Pricing, BOGO.
inline constexpr const PromoTableDef* kPromoTables[] = {&kPromosTable, &kQtyDiscTable, &kPricingTable,
                                                        &kBOGOTable};

}  // namespace tarvex::promotions
