#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "server/http_listener.h"

namespace tarvex::dataaccess {
class TRdaDBPool;
class TTarvexAbstractDataAccessObject;
}  // namespace tarvex::dataaccess

namespace tarvex::server {

// Finds the picture of a customer or an inventory item. True when the record
// exists; APicture is then its picture, empty when it has none.
class TPictureSource {
 public:
  virtual ~TPictureSource() = default;
  virtual bool CustomerPicture(int64_t AId, std::string& APicture) = 0;
  virtual bool InventoryPicture(int64_t AId, std::string& APicture) = 0;
};

// Opens the object, positions it with AFind and reads the picture column into
// APicture (empty when the record has none); the object's filters are cleared
// and it is closed on every way out, a failure included. True when AFind found
// the record.
bool ReadRecordPicture(dataaccess::TTarvexAbstractDataAccessObject& ADAO, const std::function<bool()>& AFind,
                       const std::string& AColumn, std::string& APicture);

// Pictures read through the data-access objects on a pooled connection.
class TPoolPictureSource : public TPictureSource {
 public:
  explicit TPoolPictureSource(dataaccess::TRdaDBPool& APool) : FPool(APool) {}
  bool CustomerPicture(int64_t AId, std::string& APicture) override;
  bool InventoryPicture(int64_t AId, std::string& APicture) override;

 private:
  dataaccess::TRdaDBPool& FPool;
};

// The script server's web resources: the page of a customer or an inventory
// item (its index.html with "{sid}" filled in) and the record's pictures, all
// from the Web folder. One request at a time: the web lock.
class TWebPages {
 public:
  // AWebDir ends in "/".
  TWebPages(std::string AWebDir, TPictureSource& APictures);

  void HandleGet(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse);

 private:
  void TransmitIndexHTML(const std::string& AResource, int64_t AId, THttpResponseInfo& AResponse);
  void TransmitPicture(const std::string& AResource, int64_t AId, int32_t ANumber,
                       THttpResponseInfo& AResponse);

  std::string FWebDir;
  TPictureSource& FPictures;
  std::mutex FWebCS;
};

}  // namespace tarvex::server
