/*
 * Serves the script server's web resources for customers and inventory items: a record's page from
 * the Web folder with its id filled in, and its picture read from the store. HandleGet takes the
 * web lock, reads the path and passes the request to TransmitIndexHTML or TransmitPicture.
 * TransmitPicture gets the bytes through a TPictureSource; the pooled source leases a connection,
 * locks it and reads through ReadRecordPicture. A record without a picture is answered with the
 * placeholder nopicture.jpg, and exceptions while reading are logged and answered 404.
 */
#include "server/web_pages.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "common/exception.h"
#include "common/ks_common.h"
#include "common/logging.h"
#include "common/text.h"
#include "dataaccess/abstract_data_access_object.h"
#include "dataaccess/rda_db_pool.h"
#include "dataaccess/tarvex_v8_data_access_object.h"
#include "server/rest_handler.h"

namespace tarvex::server {
namespace {

constexpr int32_t kPoolWorkstation = 1;
constexpr int32_t kFilterEqual = 1;

void SetText(THttpResponseInfo& AResponse, int AStatus, const std::string& AText) {
  AResponse.ResponseNo = AStatus;
  AResponse.ContentText = AText;
  AResponse.ContentLength = static_cast<int64_t>(AText.size());
}

void BadRequest(THttpResponseInfo& AResponse) {
  SetText(AResponse, 400, "Bad request");
}

void NotFound(THttpResponseInfo& AResponse) {
  SetText(AResponse, 404, "Not found");
}

// A record id: decimal, 64-bit; "-1" does not count.
bool ValidId(const std::string& AText, int64_t& AId) {
  // A text that is no 64-bit decimal, or is exactly -1, is refused; HandleGet then answers 400.
  return common::TryParseInt64(AText, AId) && AId != -1;
}

bool ReadFile(const std::string& APath, std::string& AContent) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) return false;
  AContent.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool ReadPicture(dataaccess::TTarvexAbstractDataAccessObject& ADAO, const std::string& AColumn,
                 std::string& APicture) {
  // Only a V8 data-access object can give an image stream; any other object gives false, which
  // callers answer 404 even when the record exists.
  auto* dao = dynamic_cast<dataaccess::TTarvexV8DataAccessObject*>(&ADAO);
  if (!dao) return false;
  std::unique_ptr<std::istream> stream;
  // With no image or no stream, APicture is left as it was and the result is still true, so the
  // caller sends the placeholder.
  if (dao->GetImageAsStream(AColumn, stream) && stream)
    APicture.assign(std::istreambuf_iterator<char>(*stream), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

bool ReadRecordPicture(dataaccess::TTarvexAbstractDataAccessObject& ADAO, const std::function<bool()>& AFind,
                       const std::string& AColumn, std::string& APicture) {
  // The guard is made before Open, so the filters are cleared and the object closed even when Open
  // or AFind throws; its destructor catches and logs, so no exception leaves it.
  struct TCloseOnExit {
    dataaccess::TTarvexAbstractDataAccessObject& DAO;
    ~TCloseOnExit() {
      // The pooled connection serves the next request with this object.
      try {
        DAO.ClearFilters();
        DAO.Close();
      } catch (const std::exception& e) {
        common::LogException(e, "TTarvexServerPlugin.HandleCommandGet");
      }
    }
  } closeOnExit{ADAO};
  ADAO.Open();
  return AFind() && ReadPicture(ADAO, AColumn, APicture);
}

bool TPoolPictureSource::CustomerPicture(int64_t AId, std::string& APicture) {
  dataaccess::TRdaDBPoolLease lease(FPool, kPoolWorkstation);
  // The lock is taken after the lease and so is released before it; the connection stays locked
  // for the whole read.
  auto lock = lease.RdaDB().LockRequest();
  dataaccess::TTarvexAbstractDataAccessObject* dao = lease.RdaDB().V8TableIDToDAO(2);
  if (!dao) return false;
  return ReadRecordPicture(
      *dao, [&] { return dao->Locate("Cust Sid", common::Variant(AId)); }, "Customer Image", APicture);
}

bool TPoolPictureSource::InventoryPicture(int64_t AId, std::string& APicture) {
  dataaccess::TRdaDBPoolLease lease(FPool, kPoolWorkstation);
  auto lock = lease.RdaDB().LockRequest();
  dataaccess::TTarvexAbstractDataAccessObject* dao = lease.RdaDB().V8TableIDToDAO(4);
  if (!dao) return false;
  // The filter set here is cleared by ReadRecordPicture on its way out, so the pooled object goes
  // back without it.
  dao->AddFilter(std::make_unique<dataaccess::TFilter>("Item Sid", kFilterEqual, common::Variant(AId)));
  return ReadRecordPicture(
      *dao, [&] { return dao->First() && !dao->Eof(); }, "Item Image1", APicture);
}

TWebPages::TWebPages(std::string AWebDir, TPictureSource& APictures)
    : FWebDir(std::move(AWebDir)), FPictures(APictures) {}

void TWebPages::HandleGet(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
  std::lock_guard lock(FWebCS);
  // The favicon is matched on the whole URI, case-insensitively, before the path is read.
  if (common::UpperCase(ARequest.URI) == "/FAVICON.ICO") {
    NotFound(AResponse);
    return;
  }
  std::string path = ARequest.Document;
  const std::string resource = common::UpperCase(TakePathSegment(path));
  if (resource != "CUSTOMER" && resource != "INVENTORY") {
    BadRequest(AResponse);
    return;
  }
  const std::string idText = TakePathSegment(path);
  const std::string third = TakePathSegment(path);
  int64_t id = 0;
  const bool validId = ValidId(idText, id);
  // With the segments CUSTOMER, 42 and INDEX.HTML the page is sent; with 42 and 3 the picture; an
  // id of -1, or a third segment that is no 32-bit number or is -1, gives 400.
  if (validId && common::SameText(third, "INDEX.HTML")) {
    TransmitIndexHTML(resource, id, AResponse);
    return;
  }
  int32_t number = 0;
  if (!validId || !common::TryParseInt32(third, number) || number == -1) {
    BadRequest(AResponse);
    return;
  }
  TransmitPicture(resource, id, number, AResponse);
}

void TWebPages::TransmitIndexHTML(const std::string& AResource, int64_t AId, THttpResponseInfo& AResponse) {
  try {
    std::string page;
    if (!ReadFile(FWebDir + AResource + "/index.html", page)) {
      NotFound(AResponse);
      return;
    }
    const std::string sid = std::to_string(AId);
    std::string content;
    size_t position = 0;
    while (position < page.size()) {
      // The page is taken line by line with {sid} replaced in each; the CR, LF or CRLF that ends a
      // line is skipped and not copied, so the lines are joined without line breaks.
      size_t end = page.find_first_of("\r\n", position);
      if (end == std::string::npos) end = page.size();
      content +=
          common::ReplaceAllText(std::string_view(page).substr(position, end - position), "{sid}", sid);
      position = end;
      if (position < page.size() && page[position] == '\r') ++position;
      if (position < page.size() && page[position] == '\n') ++position;
    }
    AResponse.ResponseNo = 200;
    AResponse.ContentType = "text/html";
    AResponse.ContentText = std::move(content);
    AResponse.ContentLength = -1;
  } catch (const std::exception& e) {
    common::LogMsg(0,
                   std::string(common::ExceptionClassName(e)) +
                       " in TTarvexServerPlugin.HandleCommandGet@TransmitIndexHTML: " + e.what(),
                   common::kLogInfo, "");
    NotFound(AResponse);
  }
}

void TWebPages::TransmitPicture(const std::string& AResource, int64_t AId, int32_t ANumber,
                                THttpResponseInfo& AResponse) {
  std::string picture;
  try {
    // A customer has one picture, so ANumber is not looked at; an item's number must be 1 to 10,
    // and only 1 is read, so 2 to 10 get the placeholder.
    if (AResource == "CUSTOMER") {
      if (!FPictures.CustomerPicture(AId, picture)) {
        NotFound(AResponse);
        return;
      }
    } else {
      if (ANumber < 1 || ANumber > 10) {
        BadRequest(AResponse);
        return;
      }
      if (ANumber == 1 && !FPictures.InventoryPicture(AId, picture)) {
        NotFound(AResponse);
        return;
      }
    }
  } catch (const std::exception& e) {
    common::LogMsg(0,
                   std::string(common::ExceptionClassName(e)) + " while retrieving picture data: " + e.what(),
                   common::kLogInfo, "TTarvexServerPlugin.HandleCommandGet");
    NotFound(AResponse);
    return;
  }
  // An empty picture, from a record without one or a number that is not read, is replaced by the
  // placeholder; if that file cannot be read, the exception is thrown outside the try above and
  // leaves this method.
  if (picture.empty() && !ReadFile(FWebDir + "images/nopicture.jpg", picture))
    throw common::Exception("The placeholder picture " + FWebDir + "images/nopicture.jpg cannot be read");
  AResponse.ResponseNo = 200;
  AResponse.ContentType = "image/jpeg";
  AResponse.ContentText = std::move(picture);
  AResponse.ContentLength = -1;
}

}  // namespace tarvex::server
