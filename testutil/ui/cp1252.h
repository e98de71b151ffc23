#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace tarvex::testclient {

// The window's text is CP1252 bytes; Qt's is Unicode. These convert at the
// boundary. A character CP1252 cannot hold becomes "?".
QString FromCp1252(std::string_view bytes);
std::string ToCp1252(const QString& text);

}  // namespace tarvex::testclient
