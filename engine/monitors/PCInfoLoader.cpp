#include "engine/monitors/PCInfoLoader.h"

// The identity reader (PCInfoManager) is not part of the library yet. Once it is, this file is
// the one place to change:
//   #include "engine/util/PCInfoManager.h"
//   PCInfoHandle LoadPCInfo(const std::shared_ptr<Logger>& logger) {
//       PCInfoHandle reader(new PCInfoManager(logger));
//       reader->Init();
//       reader->LoadInfo();
//       return reader;
//   }
//   void PCInfoDeleter::operator()(PCInfoManager* reader) const { delete reader; }

namespace Zento {

PCInfoHandle LoadPCInfo(const std::shared_ptr<Logger>&) { return PCInfoHandle(); }

// No reader is ever created here, so there is nothing to delete.
void PCInfoDeleter::operator()(PCInfoManager*) const {}

}  // namespace Zento
