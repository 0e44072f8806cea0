// Fuzz target for the record database image loader: any bytes must load or be refused without reading
// outside the image, and whatever loads must survive every reader, a change, a rebuild and a save.
#include <cstddef>
#include <cstdint>
#include <string>

#include "orulib/memorydb/articles.h"
#include "orulib/memorydb/memory_db.h"
#include "orulib/memorydb/memory_rs.h"
#include "orulib/memorydb/query.h"
#include "orulib/msc/buffer_stream.h"

namespace {

using namespace oru;

void ReadAll(Recordset& rs, int32_t fields, int limit) {
  for (int n = 0; !rs.IsEOF() && n < limit; ++n, rs.MoveNext()) {
    for (int32_t k = 0; k < fields; ++k) {
      uint32_t length = 0;
      rs.GetStringByIndex(k);
      rs.GetIntByIndex(k);
      rs.GetBinaryByIndex(k, &length);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  BufferStream in;
  uint32_t n = 0;
  in.Write(data, static_cast<uint32_t>(size), &n);
  in.Seek(0);
  auto db = MakeRef<MemoryDB>(8, 3);
  if (db->Load(&in, false) != 0) return 0;

  const int32_t fields = db->FieldCount();
  db->SetFieldCompare(db->FindField("artist"), CompareIgnoringArticles);
  RefPtr<Recordset> rs;
  db->OpenRecordset(&rs);
  ReadAll(*rs, fields, 1000);
  for (int32_t k = 0; k < fields; ++k) {
    const std::string name = db->Field(k).name;
    RefPtr<Query> q;
    db->CreateQuery(&q);
    q->AddCollateField(name);
    RefPtr<Recordset> collated;
    q->Execute(&collated);
    ReadAll(*collated, 2, 1000);
    q->Clear();
    q->AddOrderField(name);
    q->AddTextRestriction(name, QueryOp::GreaterThan, "m");
    RefPtr<Recordset> ordered;
    q->Execute(&ordered);
    ReadAll(*ordered, fields, 1000);
  }
  RefPtr<Recordset> one;
  if (db->GetRecord(&one, 1) == 0) ReadAll(*one, fields, 1);

  // Change the first record and add one, then fold everything and save.
  rs->MoveFirst();
  if (!rs->IsEOF() && fields > 0) {
    rs->SetStringByIndex(fields - 1, "fuzz");
    rs->Update();
  }
  rs->AddNew();
  for (int32_t k = 0; k < fields; ++k) rs->SetIntByIndex(k, 7);
  rs->Update();
  BufferStream out;
  db->Save(&out);
  db->Rebuild(nullptr);
  db->Save(&out);
  return 0;
}
