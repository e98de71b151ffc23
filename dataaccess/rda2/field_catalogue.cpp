#include "dataaccess/rda2/field_catalogue.h"

#include "common/date_time.h"

#include <algorithm>
#include <cctype>

namespace tarvex::rda2 {
namespace {

// Short names for the rows below.
constexpr RdaDomain T = RdaDomain::Text;
constexpr RdaDomain I = RdaDomain::Integer;
constexpr RdaDomain L = RdaDomain::LargeInteger;
constexpr RdaDomain F = RdaDomain::Float;
constexpr RdaDomain D = RdaDomain::Date;
constexpr RdaDomain B = RdaDomain::Boolean;
constexpr bool R = true;   // refers to another table
constexpr bool N = false;  // plain value
constexpr SubKind S0 = SubKind::None;
constexpr SubKind ST = SubKind::Store;
constexpr SubKind PL = SubKind::PriceLevel;
constexpr FieldRole P = FieldRole::Plain;
constexpr FieldRole AUTO = FieldRole::AutoNumber;
constexpr FieldRole STAMP = FieldRole::CreatedStamp;
constexpr FieldRole LINK = FieldRole::ParentLink;

constexpr CatalogueTable kTables[] = {
    {2, "Customer", 0, false, false},        {4, "Item", 0, false, false},
    {5, "Invoice", 0, true, true},           {7, "SalesOrder", 0, false, false},
    {101, "InvoiceItemBO", 5, false, false}, {102, "SOItemBO", 7, false, false},
    {103, "SODeposits", 7, false, false},    {104, "SOHistory", 7, false, false},
};

// One row per field: table, field id, base domain, size, label (the first name the field
// maps have for it), reference, per-store or per-level values, role. Where the maps give
// one id to names of different kinds (a date and a text, an id and a name), the field is
// text, so that every value the maps write to it is taken.
constexpr CatalogueField kFields[] = {
    // Customers
    {2, 245, L, 8, "Cust Sid", N, S0, AUTO},
    {2, 236, I, 4, "Cust Id", N, S0, P},
    {2, 563, I, 4, "Station", N, S0, P},
    {2, 270, B, 2, "Active", N, S0, P},
    {2, 212, T, 30, "First Name", N, S0, P},
    {2, 213, T, 30, "Last Name", N, S0, P},
    {2, 237, T, 60, "EMail", N, S0, P},
    {2, 214, T, 40, "Address1", N, S0, P},
    {2, 215, T, 40, "Address2", N, S0, P},
    {2, 216, T, 40, "Address3", N, S0, P},
    {2, 217, T, 10, "ZIP", N, S0, P},
    {2, 218, T, 20, "Phone1", N, S0, P},
    {2, 219, T, 20, "Phone2", N, S0, P},
    {2, 240, B, 2, "Accept Checks", N, S0, P},
    {2, 243, F, 8, "Charge Balance", N, S0, P},
    {2, 242, F, 8, "Charge Limit", N, S0, P},
    {2, 210, T, 40, "Company", N, S0, P},
    {2, 292, F, 8, "Discount Perc", N, S0, P},
    {2, 232, T, 255, "Notes", N, S0, P},
    {2, 54, T, 20, "Tax Area", R, S0, P},
    {2, 7005, T, 20, "Tax Area 2", R, S0, P},
    {2, 247, T, 255, "Customer Image", N, S0, P},
    {2, 244, D, 8, "Last Sale Date", N, S0, P},
    {2, 221, T, 30, "Info1", N, S0, P},
    {2, 222, T, 30, "Info2", N, S0, P},
    {2, 224, D, 8, "UDF1 Date", N, S0, P},
    {2, 225, T, 30, "UDF2 Date", N, S0, P},
    {2, 239, B, 2, "Exported to AR", N, S0, P},
    {2, 251, B, 2, "Detax", N, S0, P},
    {2, 235, T, 60, "Full Name", N, S0, P},
    {2, 211, T, 10, "Title", N, S0, P},
    {2, 223, T, 30, "Search Info", N, S0, P},
    {2, 248, T, 10, "Mark1", N, S0, P},
    {2, 249, T, 10, "Mark2", N, S0, P},
    {2, 250, T, 10, "Search Mark", N, S0, P},
    {2, 220, T, 20, "Search Phone", N, S0, P},
    {2, 107, I, 4, "Price Level", R, S0, P},
    {2, 238, T, 30, "QB Link", N, S0, P},
    {2, 241, F, 8, "Store Credit", N, S0, P},
    {2, 226, T, 30, "UDF 4 Value", N, S0, P},
    {2, 227, T, 30, "UDF 5 Value", N, S0, P},
    {2, 228, T, 30, "UDF 6 Value", N, S0, P},
    {2, 229, T, 30, "UDF 7 Value", N, S0, P},
    {2, 230, T, 30, "UDF 8 Value", N, S0, P},
    {2, 280, T, 30, "Aux 1 Value", N, S0, P},
    {2, 281, T, 30, "Aux 2 Value", N, S0, P},
    {2, 282, T, 30, "Aux 3 Value", N, S0, P},
    {2, 283, T, 30, "Aux 4 Value", N, S0, P},
    {2, 284, T, 30, "Aux 5 Value", N, S0, P},
    {2, 285, T, 30, "Aux 6 Value", N, S0, P},
    {2, 286, T, 30, "Aux 7 Value", N, S0, P},
    {2, 287, T, 30, "Aux 8 Value", N, S0, P},
    {2, 288, T, 30, "Aux 9 Value", N, S0, P},
    {2, 289, T, 30, "Aux 10 Value", N, S0, P},
    {2, 290, T, 30, "Aux 11 Value", N, S0, P},
    {2, 291, T, 30, "Aux 12 Value", N, S0, P},
    {2, 293, D, 8, "Local Modified Date", N, S0, P},

    // Inventory (also read as quantities per store and prices per level)
    {4, 208, L, 8, "Item Sid", N, S0, AUTO},
    {4, 9, T, 13, "UPC", N, S0, P},
    {4, 166, T, 20, "ALU", N, S0, P},
    {4, 2, T, 9, "DCS Code", R, S0, P},
    {4, 4, T, 10, "Vendor Code", R, S0, P},
    {4, 5, T, 30, "Description1", N, S0, P},
    {4, 8, T, 30, "Description2", N, S0, P},
    {4, 197, T, 30, "Description3", N, S0, P},
    {4, 198, T, 30, "Description4", N, S0, P},
    {4, 6, T, 8, "Attr", N, S0, P},
    {4, 7, T, 8, "Size", N, S0, P},
    {4, 205, I, 4, "Scale", N, S0, P},
    {4, 87, D, 8, "UDF Date", N, S0, P},
    {4, 75, T, 30, "UDF Name", N, S0, P},
    {4, 12, F, 8, "Cost", N, S0, P},
    {4, 16, F, 8, "Vendor List Cost", N, S0, P},
    {4, 194, F, 8, "Trade Discount Percent", N, S0, P},
    {4, 13, F, 8, "Marging Perc", N, S0, P},
    {4, 104, F, 8, "MarkUp Perc", N, S0, P},
    {4, 17, F, 8, "Frmr Price", N, S0, P},
    {4, 97, F, 8, "Max Disc Percent 1", N, S0, P},
    {4, 98, F, 8, "Max Disc Percent 2", N, S0, P},
    {4, 49, I, 4, "Tax Code", R, S0, P},
    {4, 176, D, 8, "Discontinued Date", N, S0, P},
    {4, 10, F, 8, "Str OH Qty", N, ST, P},
    {4, 136, F, 8, "QtyPerCase", N, S0, P},
    {4, 56, F, 8, "Str Max Qty", N, ST, P},
    {4, 55, F, 8, "Str Min Qty", N, ST, P},
    {4, 58, F, 8, "Cmp Max Qty", N, S0, P},
    {4, 57, F, 8, "Cmp Min Qty", N, S0, P},
    {4, 188, F, 8, "Transfer In Qty", N, ST, P},
    {4, 189, F, 8, "Transfer Out Qty", N, ST, P},
    {4, 199, T, 255, "Item Image1", N, S0, P},
    {4, 207, L, 8, "Style Sid", N, S0, P},
    {4, 50, T, 10, "Dept", N, S0, P},
    {4, 51, T, 10, "Class", N, S0, P},
    {4, 52, T, 10, "SubClass", N, S0, P},
    {4, 182, F, 8, "SPIF", N, S0, P},
    {4, 66, D, 8, "First Received Date", N, S0, P},
    {4, 14, D, 8, "Last Received Date", N, S0, P},
    {4, 15, D, 8, "Last Sold Date", N, S0, P},
    {4, 173, D, 8, "Last MkDn", N, S0, P},
    {4, 181, I, 4, "Commission Code Id", R, S0, P},
    {4, 96, I, 4, "Kit Type", N, S0, P},
    {4, 184, B, 2, "Print Tag Flag", N, S0, P},
    {4, 1, I, 4, "Item No", N, S0, P},
    {4, 1097, B, 2, "Commited Flag", N, S0, P},
    {4, 1099, I, 4, "Non-Inventory Flag", N, S0, P},
    {4, 202, I, 4, "Qty Decimals", N, S0, P},
    {4, 127, I, 4, "FLAG", N, S0, P},
    {4, 88, I, 4, "Serial Type", N, S0, P},
    {4, 651, T, 20, "Serial Number", N, S0, P},
    {4, 204, T, 255, "Style Image", N, S0, P},
    {4, 3, T, 30, "Dcs Name", N, S0, P},
    {4, 146, T, 30, "UDF 3 Value", N, S0, P},
    {4, 163, T, 30, "UDF 4 Value", N, S0, P},
    {4, 164, T, 30, "UDF 5 Value", N, S0, P},
    {4, 165, T, 30, "UDF 6 Value", N, S0, P},
    {4, 78, T, 30, "AUX 1 Value", N, S0, P},
    {4, 79, T, 30, "AUX 2 Value", N, S0, P},
    {4, 80, T, 30, "AUX 3 Value", N, S0, P},
    {4, 81, T, 30, "AUX 4 Value", N, S0, P},
    {4, 82, T, 30, "AUX 5 Value", N, S0, P},
    {4, 83, T, 30, "AUX 6 Value", N, S0, P},
    {4, 84, T, 30, "AUX 7 Value", N, S0, P},
    {4, 85, T, 30, "AUX 8 Value", N, S0, P},
    {4, 118, F, 8, "Tax Perc", N, S0, P},
    {4, 116, F, 8, "Price WT", N, PL, P},
    {4, 70, F, 8, "Margin AmtWT", N, S0, P},
    {4, 119, F, 8, "Tax Amt", N, S0, P},
    {4, 115, F, 8, "Coefficient", N, S0, P},
    {4, 128, F, 8, "Frmr PWT", N, S0, P},
    {4, 36, T, 10, "Cost Coded", N, S0, P},
    {4, 654, T, 30, "Lot Numbers", N, S0, P},
    {4, 100, F, 8, "Str Sold Qty", N, ST, P},
    {4, 102, F, 8, "Str Rcvd Qty", N, ST, P},
    {4, 101, F, 8, "Str OnOrder Qty", N, ST, P},
    {4, 21, F, 8, "Cmp Sold Qty", N, S0, P},
    {4, 20, F, 8, "Cmp Rcvd Qty", N, S0, P},
    {4, 19, F, 8, "Cmp OnOrder Qty", N, S0, P},
    {4, 37, T, 10, "Last Rcvd Date Code", N, S0, P},
    {4, 11, F, 8, "Base Price", N, PL, P},
    {4, 185, F, 8, "Price", N, PL, P},

    // Invoices
    {5, 595, L, 8, "Invoice SID", N, S0, AUTO},
    {5, 502, D, 8, "Transaction Time DB", N, S0, P},
    {5, 53, I, 4, "Store No", N, S0, P},
    {5, 48, I, 4, "Invoice Station", N, S0, P},
    {5, 501, I, 4, "Invoice Workstion", N, S0, P},
    {5, 1121, I, 4, "Orig Station", N, S0, P},
    {5, 560, I, 4, "Invoice Number", N, S0, AUTO},
    {5, 379, I, 4, "Invoice Type", N, S0, P},
    {5, 565, F, 8, "Invoice Total", N, S0, P},
    {5, 519, I, 4, "Tender Type", N, S0, P},
    {5, 378, I, 4, "Status", N, S0, P},
    {5, 517, I, 4, "Cashier Id", N, S0, P},
    {5, 600, I, 4, "SO Number", N, S0, P},
    {5, 601, T, 20, "Cust PO Num", N, S0, P},
    {5, 500, F, 8, "Discount Percent", N, S0, P},
    {5, 34, F, 8, "Discount Amount", N, S0, P},
    {5, 54, T, 20, "Tax Area", R, S0, P},
    {5, 510, F, 8, "Tax Rebate Percent", N, S0, P},
    {5, 511, F, 8, "Tax Rebate Amount", N, S0, P},
    {5, 518, D, 8, "Created Date", N, S0, STAMP},
    {5, 568, D, 8, "Posted Date", N, S0, P},
    {5, 533, L, 8, "Bill To Cust SID", R, S0, P},
    {5, 536, T, 60, "BTC Full Name", N, S0, P},
    {5, 529, T, 20, "BTC Phone1", N, S0, P},
    {5, 553, L, 8, "Ship To Cust SID", R, S0, P},
    {5, 556, T, 60, "STC Full Name", N, S0, P},
    {5, 549, T, 20, "STC Phone1", N, S0, P},
    {5, 512, I, 4, "Item Count", N, S0, P},
    {5, 652, T, 30, "Tracking Number", N, S0, P},
    {5, 562, F, 8, "Subtotal w/o tax", N, S0, P},
    {5, 118, F, 8, "Tax %", N, S0, P},
    {5, 564, F, 8, "Subtotal Tax1$", N, S0, P},
    {5, 508, F, 8, "Fee Amt", N, S0, P},
    {5, 506, T, 20, "Fee Name", N, S0, P},
    {5, 504, F, 8, "Shipping % Visible", N, S0, P},
    {5, 505, F, 8, "Shp Amt NT", N, S0, P},
    {5, 371, T, 40, "Comment1", N, S0, P},
    {5, 372, T, 40, "Comment2", N, S0, P},
    {5, 7227, B, 2, "UseVAT", N, S0, P},
    {5, 299, L, 8, "Reference SID", N, S0, P},
    {5, 1122, B, 2, "Audited", N, S0, P},
    {5, 301, D, 8, "Corp Post Date", N, S0, P},
    {5, 1129, I, 4, "Ws Seq No", N, S0, P},
    {5, 609, I, 4, "SO Type", N, S0, P},
    {5, 563, I, 4, "Store Station", N, S0, P},
    {5, 578, I, 4, "GL", N, S0, P},
    {5, 579, I, 4, "AR1", N, S0, P},
    {5, 582, I, 4, "PR", N, S0, P},
    {5, 597, F, 8, "Tot Qty", N, S0, P},
    {5, 61, F, 8, "Tot Orig Prc", N, S0, P},
    {5, 7003, F, 8, "Tot Orig T$", N, S0, P},
    {5, 7001, F, 8, "Subtotal Tax2$", N, S0, P},
    {5, 591, B, 2, "Business / Consumer", N, S0, P},
    {5, 509, F, 8, "Shipping Tax Amt", N, S0, P},
    {5, 376, F, 8, "Invc Total Rnd", N, S0, P},
    {5, 1128, I, 4, "Mn No", N, S0, P},
    {5, 1110, F, 8, "Fc1 Total", N, S0, P},
    {5, 1132, D, 8, "Charge Due Date", N, S0, P},
    {5, 524, T, 10, "BTC Title", N, S0, P},
    {5, 523, T, 30, "BTC First Name", N, S0, P},
    {5, 522, T, 30, "BTC Last Name", N, S0, P},
    {5, 544, T, 10, "STC Title", N, S0, P},
    {5, 543, T, 30, "STC First Name", N, S0, P},
    {5, 542, T, 30, "STC Last Name", N, S0, P},
    {5, 7113, T, 30, "UDF 1 Value", N, S0, P},
    {5, 7114, T, 30, "UDF 2 Value", N, S0, P},
    {5, 7115, T, 30, "UDF 3 Value", N, S0, P},
    {5, 300, I, 4, "Ref Doc No", N, S0, P},
    {5, 507, F, 8, "Fee Tax %", N, S0, P},
    {5, 7000, F, 8, "Tax 2 %", N, S0, P},
    {5, 520, I, 4, "BTC Cust #", N, S0, P},
    {5, 540, I, 4, "STC Cust #", N, S0, P},
    {5, 538, B, 2, "Accept Checks", N, S0, P},
    {5, 521, T, 40, "BTC Company", N, S0, P},
    {5, 541, T, 40, "STC Company", N, S0, P},
    {5, 531, T, 30, "BTC Info1", N, S0, P},
    {5, 532, T, 30, "BTC Info2", N, S0, P},
    {5, 551, T, 30, "STC Info1", N, S0, P},
    {5, 552, T, 30, "STC Info2", N, S0, P},
    {5, 530, T, 20, "BTC Phone2", N, S0, P},
    {5, 550, T, 20, "STC Phone2", N, S0, P},
    {5, 65, T, 20, "Associate", N, S0, P},
    {5, 557, T, 255, "Cust Image", N, S0, P},
    {5, 199, T, 255, "Item Image2", N, S0, P},
    {5, 204, T, 255, "Style Image", N, S0, P},
    {5, 1127, T, 10, "Subloc Code", N, S0, P},
    {5, 525, T, 40, "Bill To Address1", N, S0, P},
    {5, 526, T, 40, "Bill To Address2", N, S0, P},
    {5, 527, T, 40, "Bill To Address3", N, S0, P},
    {5, 528, T, 10, "Bill To ZIP", N, S0, P},
    {5, 545, T, 40, "Ship To Address1", N, S0, P},
    {5, 546, T, 40, "Ship To Address2", N, S0, P},
    {5, 547, T, 40, "Ship To Address3", N, S0, P},
    {5, 548, T, 10, "Ship To ZIP", N, S0, P},

    // Sales orders
    {7, 600, I, 4, "SO Number", N, S0, AUTO},
    {7, 610, T, 40, "Comment1", N, S0, P},
    {7, 563, I, 4, "Station", N, S0, P},
    {7, 601, T, 20, "Cust PO #", N, S0, P},
    {7, 34, F, 8, "Disc $", N, S0, P},
    {7, 500, F, 8, "Disc %", N, S0, P},
    {7, 617, B, 2, "Held", N, S0, P},
    {7, 606, D, 8, "Ordered Date", N, S0, STAMP},
    {7, 616, T, 255, "Note", N, S0, P},
    {7, 621, D, 8, "Payment Due Date", N, S0, P},
    {7, 7227, B, 2, "Use VAT", N, S0, P},
    {7, 65, T, 20, "Cashier_ID", N, S0, P},
    {7, 54, T, 20, "Tax Area ID", R, S0, P},
    {7, 604, T, 10, "Priority", N, S0, P},
    {7, 609, I, 4, "SO Type", N, S0, P},
    {7, 630, I, 4, "Orig Station", N, S0, P},
    {7, 603, I, 4, "Sell From Store No", N, S0, P},
    {7, 605, B, 2, "Ship Partial", N, S0, P},
    {7, 620, B, 2, "Sale Recorded", N, S0, P},
    {7, 611, T, 255, "Instructions", N, S0, P},
    {7, 623, F, 8, "Deposit", N, S0, P},
    {7, 514, I, 4, "Ship Method", N, S0, P},
    {7, 540, I, 4, "Ship ID", N, S0, P},
    {7, 631, I, 4, "Ref SO #", N, S0, P},
    {7, 619, I, 4, "Due Table", N, S0, P},
    {7, 512, I, 4, "Number of Items", N, S0, P},
    {7, 506, T, 20, "Fee Type (Code)", N, S0, P},
    {7, 593, T, 40, "Terms Detail", N, S0, P},
    {7, 533, L, 8, "Cust Sid", R, S0, P},
    {7, 553, L, 8, "Ship To Cust Sid", R, S0, P},
    {7, 7113, T, 30, "UDF 1 Value", N, S0, P},
    {7, 7114, T, 30, "UDF 2 Value", N, S0, P},
    {7, 7115, T, 30, "UDF 3 Value", N, S0, P},
    {7, 591, B, 2, "Business / Consumer", N, S0, P},
    {7, 622, D, 8, "Total Due By", N, S0, P},
    {7, 536, T, 60, "BTC Full Name", N, S0, P},
    {7, 524, T, 10, "BTC Title", N, S0, P},
    {7, 523, T, 30, "BTC First Name", N, S0, P},
    {7, 522, T, 30, "BTC Last Name", N, S0, P},
    {7, 556, T, 60, "STC Full Name", N, S0, P},
    {7, 544, T, 10, "STC Title", N, S0, P},
    {7, 543, T, 30, "STC First Name", N, S0, P},
    {7, 542, T, 30, "STC Last Name", N, S0, P},
    {7, 508, F, 8, "Fee Amt", N, S0, P},
    {7, 505, F, 8, "Freight Amt", N, S0, P},
    {7, 507, F, 8, "Fee Tax %", N, S0, P},
    {7, 504, F, 8, "Shipping % Visible", N, S0, P},
    {7, 515, T, 20, "Terms", N, S0, P},
    {7, 118, F, 8, "Tax %", N, S0, P},
    {7, 562, F, 8, "Subtotal w/o tax", N, S0, P},
    {7, 566, F, 8, "Subtotal w/tax", N, S0, P},
    {7, 107, I, 4, "Price Lvl", R, S0, P},
    {7, 564, F, 8, "Subtotal", N, S0, P},
    {7, 607, D, 8, "Ship Date", N, S0, P},
    {7, 608, D, 8, "Cancel Date", N, S0, P},
    {7, 7005, T, 20, "Tax Area2", R, S0, P},
    {7, 7000, F, 8, "Tax 2 %", N, S0, P},
    {7, 520, I, 4, "BTC Cust #", N, S0, P},
    {7, 521, T, 40, "BTC Company", N, S0, P},
    {7, 541, T, 40, "STC Company", N, S0, P},
    {7, 531, T, 30, "BTC Info1", N, S0, P},
    {7, 532, T, 30, "BTC Info2", N, S0, P},
    {7, 551, T, 30, "STC Info1", N, S0, P},
    {7, 552, T, 30, "STC Info2", N, S0, P},
    {7, 529, T, 20, "BTC Phone1", N, S0, P},
    {7, 530, T, 20, "BTC Phone2", N, S0, P},
    {7, 549, T, 20, "STC Phone1", N, S0, P},
    {7, 550, T, 20, "STC Phone2", N, S0, P},
    {7, 565, F, 8, "Total", N, S0, P},
    {7, 199, T, 255, "Item_image1", N, S0, P},
    // The SID the server gives a sales order, kept with it when it is finalised; numbered by
    // the store for an order added without one.
    {7, 599, L, 8, "SO Sid", N, S0, AUTO},

    // Invoice items
    {101, 595, L, 8, "Invc_Sid", N, S0, LINK},
    {101, 1130, I, 4, "Item_Pos", N, S0, P},
    {101, 1, I, 4, "Lookup Item No", N, S0, P},
    {101, 166, T, 20, "Lookup ALU", N, S0, P},
    {101, 9, T, 13, "Lookup UPC", N, S0, P},
    {101, 65, T, 20, "Clerk Id", N, S0, P},
    {101, 10, F, 8, "Qty", N, S0, P},
    {101, 5, T, 30, "Desc1", N, S0, P},
    {101, 8, T, 30, "Desc2", N, S0, P},
    {101, 197, T, 30, "Desc3", N, S0, P},
    {101, 198, T, 30, "Desc4", N, S0, P},
    {101, 49, I, 4, "Tax", R, S0, P},
    {101, 119, F, 8, "Tax Amount", N, S0, P},
    {101, 41, F, 8, "Price", N, S0, P},
    {101, 32, F, 8, "Orig P$", N, S0, P},
    {101, 33, F, 8, "Ext Rcpt P$", N, S0, P},
    {101, 61, F, 8, "Ext Orig P$", N, S0, P},
    {101, 107, I, 4, "Price Level", R, S0, P},
    {101, 500, F, 8, "Disc Perc", N, S0, P},
    {101, 34, F, 8, "Disc Amt", N, S0, P},
    {101, 1126, F, 8, "User Discount Percent", N, S0, P},
    {101, 651, T, 20, "Serial Number", N, S0, P},
    {101, 208, L, 8, "Item_Sid", R, S0, P},
    {101, 162, F, 8, "Orig Tax Amount", N, S0, P},
    {101, 118, F, 8, "Tax Percent", N, S0, P},
    {101, 7223, B, 2, "Detax", N, S0, P},
    {101, 132, F, 8, "Rcpt P$T$", N, S0, P},
    {101, 7000, F, 8, "Tax Percent 2", N, S0, P},
    {101, 7004, I, 4, "Tax Code 2", N, S0, P},
    {101, 7005, T, 20, "Tax Area 2 Id", R, S0, P},
    {101, 44, F, 8, "Cost", N, S0, P},
    {101, 182, F, 8, "SPIF", N, S0, P},
    {101, 181, I, 4, "Commission Code", R, S0, P},
    {101, 183, F, 8, "Commission Amount", N, S0, P},
    {101, 310, I, 4, "Kit Flag", N, S0, P},
    {101, 138, F, 8, "Company Case Qty", N, S0, P},
    {101, 38, F, 8, "Ext Cost", N, S0, P},
    {101, 7003, F, 8, "Tax Total", N, S0, P},
    {101, 121, F, 8, "Ext Tax Amount", N, S0, P},
    {101, 7006, F, 8, "Ext Tax Amount2", N, S0, P},
    {101, 7007, F, 8, "Ext Tax Total", N, S0, P},
    {101, 123, F, 8, "Orig P$T$", N, S0, P},
    {101, 117, F, 8, "Ext Orig P$T$", N, S0, P},
    {101, 13, F, 8, "Mrg $", N, S0, P},
    {101, 70, F, 8, "Mrg WT$", N, S0, P},
    {101, 1120, F, 8, "Disc P$", N, S0, P},
    {101, 115, F, 8, "Coef X", N, S0, P},
    {101, 104, F, 8, "Mup X%", N, S0, P},
    {101, 305, T, 30, "Component Name", N, S0, P},
    {101, 26, F, 8, "Invn Qty", N, S0, P},
    {101, 1097, B, 2, "Committed", N, S0, P},
    {101, 559, T, 10, "Rcpt Cost Code", N, S0, P},
    {101, 177, F, 8, "FC1 P$", N, S0, P},
    {101, 88, I, 4, "Serial Type", N, S0, P},
    {101, 1099, I, 4, "Non-Inventory flag", N, S0, P},
    {101, 7001, F, 8, "Tax2", N, S0, P},
    {101, 311, I, 4, "PKG SEQ #", N, S0, P},
    {101, 653, T, 30, "Lot Number", N, S0, P},
    {101, 75, T, 30, "UDF1", N, S0, P},
    {101, 87, D, 8, "UDF2", N, S0, P},
    {101, 146, T, 30, "UDF3", N, S0, P},
    {101, 163, T, 30, "UDF4", N, S0, P},
    {101, 164, T, 30, "UDF5", N, S0, P},
    {101, 165, T, 30, "UDF6", N, S0, P},
    {101, 78, T, 30, "AUX1", N, S0, P},
    {101, 79, T, 30, "AUX2", N, S0, P},
    {101, 80, T, 30, "AUX3", N, S0, P},
    {101, 81, T, 30, "AUX4", N, S0, P},
    {101, 82, T, 30, "AUX5", N, S0, P},
    {101, 83, T, 30, "AUX6", N, S0, P},
    {101, 84, T, 30, "AUX7", N, S0, P},
    {101, 85, T, 30, "AUX8", N, S0, P},
    {101, 2, T, 9, "DCS Code", R, S0, P},
    {101, 7, T, 8, "Size", N, S0, P},
    {101, 135, F, 8, "Unit Per Case", N, S0, P},
    {101, 195, F, 8, "First Price", N, S0, P},
    {101, 196, F, 8, "First Price With Tax", N, S0, P},
    {101, 7230, B, 2, "Promo Flag", N, S0, P},
    {101, 205, I, 4, "Scale", N, S0, P},
    {101, 207, L, 8, "Style SID", N, S0, P},
    {101, 1127, T, 10, "Subloc_Id", N, S0, P},

    // Sales-order items
    {102, 22, F, 8, "Choose Doc Qty", N, S0, P},
    // The line's number in its order (the store's own field; the items name it "Pos").
    {102, 1130, I, 4, "Pos", N, S0, P},
    {102, 12, F, 8, "Cost", N, S0, P},
    {102, 119, F, 8, "Tax Amount", N, S0, P},
    {102, 116, F, 8, "PWT", N, S0, P},
    {102, 11, F, 8, "Price", N, S0, P},
    {102, 118, F, 8, "Tax %", N, S0, P},
    {102, 49, I, 4, "Tax Code", R, S0, P},
    {102, 7223, B, 2, "Detax", N, S0, P},
    {102, 500, F, 8, "Usr Disc %", N, S0, P},
    {102, 310, I, 4, "Kit Flag", N, S0, P},
    {102, 10, F, 8, "Qty", N, S0, P},
    {102, 632, F, 8, "Qty Sent", N, S0, P},
    {102, 9, T, 13, "Scan UPC", N, S0, P},
    {102, 651, T, 20, "Serial #", N, S0, P},
    {102, 182, F, 8, "SPIF", N, S0, P},
    {102, 65, T, 20, "Clerk ID", N, S0, P},
    {102, 7004, I, 4, "Tax Code 2", N, S0, P},
    {102, 34, F, 8, "Disc Amt", N, S0, P},
    {102, 32, F, 8, "Orig Price (hidden)", N, S0, P},
    {102, 106, I, 4, "Disc Schedule", N, S0, P},
    {102, 107, I, 4, "Price level", R, S0, P},
    {102, 162, F, 8, "Orig Tax Amount", N, S0, P},
    {102, 69, F, 8, "Margin $", N, S0, P},
    {102, 13, F, 8, "Margin %", N, S0, P},
    {102, 104, F, 8, "MarkUp %", N, S0, P},
    {102, 115, F, 8, "Coeff", N, S0, P},
    {102, 633, F, 8, "Due Qty", N, S0, P},
    {102, 33, F, 8, "Ext Ord P$", N, S0, P},
    {102, 117, F, 8, "Ext Ord P$T$", N, S0, P},
    {102, 121, F, 8, "Ext Ord T$", N, S0, P},
    {102, 1099, I, 4, "Non-Inventory flag", N, S0, P},
    {102, 7001, F, 8, "Tax Amount 2", N, S0, P},
    {102, 7000, F, 8, "Tax 2 %", N, S0, P},
    {102, 7005, T, 20, "Tax Area 2", R, S0, P},
    {102, 139, F, 8, "Case Ord", N, S0, P},
    {102, 141, F, 8, "Case Sent", N, S0, P},
    {102, 142, F, 8, "Case Due", N, S0, P},
    {102, 58, F, 8, "Cmp Max", N, S0, P},
    {102, 57, F, 8, "Cmp Min", N, S0, P},
    {102, 56, F, 8, "Max", N, S0, P},
    {102, 55, F, 8, "Min", N, S0, P},
    {102, 36, T, 10, "Cost Code", N, S0, P},
    {102, 1126, F, 8, "Doc Disc %", N, S0, P},
    {102, 1097, B, 2, "Committed", N, S0, P},
    {102, 208, L, 8, "Item SID", R, S0, P},
    {102, 567, T, 30, "Lookup", N, S0, P},
    {102, 166, T, 20, "Lookup ALU", N, S0, P},
    {102, 1120, F, 8, "Rounded Discount %", N, S0, P},
    {102, 311, I, 4, "Package #", N, S0, P},
    {102, 653, T, 30, "Lot Number", N, S0, P},
    {102, 205, I, 4, "Scale", N, S0, P},

    // Sales-order deposits
    {103, 517, T, 20, "Cashier", N, S0, P},
    {103, 518, D, 8, "Posted Date", N, S0, P},
    {103, 519, I, 4, "Tender", N, S0, P},
    {103, 561, F, 8, "Tendered Amt", N, S0, P},
    {103, 835, B, 2, "Canceled", N, S0, P},
    {103, 560, I, 4, "Invoice Number", N, S0, P},
    {103, 834, B, 2, "Reverse", N, S0, P},
};

// Sales-order history has the fields of the sales-order items.
constexpr int32_t kHistoryTableId = 104;
constexpr int32_t kHistoryModelTableId = 102;

constexpr CatalogueIndex kIndexes[] = {
    {2, 1, 213},  {2, 2, 245},  {2, 4, 218},  {2, 6, 236},  {2, 7, 210},  {2, 8, 221},  {2, 10, 248},
    {2, 11, 225}, {2, 12, 225}, {2, 13, 226}, {2, 14, 227}, {2, 15, 228}, {2, 16, 229}, {2, 17, 230},
    {4, 1, 9},    {4, 2, 2},    {4, 3, 166},  {4, 4, 75},   {4, 5, 5},    {4, 6, 207},  {5, 1, 595},
    {5, 2, 521},  {5, 3, 520},  {5, 4, 600},  {5, 5, 517},  {5, 6, 568},  {5, 7, 533},  {5, 8, 536},
    {5, 9, 560},  // the store's own: invoices by number
    {7, 1, 563},  {7, 2, 600},  {7, 3, 601},  {7, 4, 522},  {7, 5, 542},  {7, 6, 65},   {7, 7, 521},
    {7, 8, 541},  {7, 9, 608},  {7, 10, 606}, {7, 11, 607}, {7, 12, 599},
};

const std::vector<CatalogueField>& AllFields() {
  static const std::vector<CatalogueField> fields = [] {
    std::vector<CatalogueField> all(std::begin(kFields), std::end(kFields));
    for (const auto& f : kFields) {
      if (f.tableId != kHistoryModelTableId) continue;
      CatalogueField copy = f;
      copy.tableId = kHistoryTableId;
      all.push_back(copy);
    }
    return all;
  }();
  return fields;
}

}  // namespace

std::span<const CatalogueTable> CatalogueTables() {
  return kTables;
}
std::span<const CatalogueField> CatalogueFields() {
  return AllFields();
}
std::span<const CatalogueIndex> CatalogueIndexes() {
  return kIndexes;
}

bool InPeriodYears(double ADate) {
  static const double first = common::EncodeDate(kFirstPeriodYear, 1, 1);
  static const double end = common::EncodeDate(kLastPeriodYear, 12, 31) + 1;
  return ADate >= first && ADate < end;
}

bool IsPeriodField(const CatalogueField& AField) {
  const CatalogueTable* table = FindCatalogueTable(AField.tableId);
  return table && table->hasPeriod && AField.role == FieldRole::CreatedStamp;
}

const CatalogueTable* FindCatalogueTable(int32_t tableId) {
  for (const auto& t : kTables)
    if (t.tableId == tableId) return &t;
  return nullptr;
}

const CatalogueField* FindCatalogueField(int32_t tableId, int32_t fieldId) {
  for (const auto& f : AllFields())
    if (f.tableId == tableId && f.fieldId == fieldId) return &f;
  return nullptr;
}

std::vector<const CatalogueField*> TableFields(int32_t tableId) {
  std::vector<const CatalogueField*> out;
  for (const auto& f : AllFields())
    if (f.tableId == tableId) out.push_back(&f);
  return out;
}

std::vector<CatalogueIndex> TableIndexes(int32_t tableId) {
  std::vector<CatalogueIndex> out;
  for (const auto& i : kIndexes)
    if (i.tableId == tableId) out.push_back(i);
  return out;
}

std::string FieldColumnName(const CatalogueField& field) {
  std::string out;
  bool gap = false;
  for (const char* p = field.label; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (std::isalnum(c)) {
      if (gap && !out.empty()) out += '_';
      out += static_cast<char>(std::toupper(c));
      gap = false;
    } else {
      gap = true;
    }
  }
  return out;
}

int32_t FieldUniqueAttrID(const CatalogueField& field) {
  return field.tableId * 10000 + field.fieldId;
}

}  // namespace tarvex::rda2
