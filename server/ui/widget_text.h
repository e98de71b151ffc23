#pragma once

#include <QString>

#include <string>
#include <string_view>

#include "common/variant.h"

// The server's text is CP1252 bytes, a widget's is Unicode: every text crosses
// into and out of the windows through these.
namespace tarvex::server::ui {

QString ToWidget(std::string_view AText);
// A character CP1252 cannot hold becomes "?".
std::string FromWidget(const QString& AText);

// A memo's lines joined by CR LF, as the server's texts separate them.
std::string FromMemo(const QString& AText);
// A text whose lines end in CR, CR LF or LF, shown as a memo's lines.
QString ToMemo(std::string_view AText);

// "dd-MMM-yyyy hh:nn:ss ampm": a 12-hour clock with English month names and
// AM/PM, whatever the user's locale ("07-Mar-2026 02:05:09 PM").
std::string FormatMonitorTime(common::TDateTime AValue);

}  // namespace tarvex::server::ui
