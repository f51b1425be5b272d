// The SAP HANA agent, the instance record and the backup lookup.
#pragma once

#include <cstdint>
#include <string>

#include "platform/CZuError.h"
#include "platform/EvRstTask.h"
#include "platform/HanaTopology.h"

#pragma GCC visibility push(default)

class ClHanaAgent {
 public:
  ClHanaAgent();
  virtual ~ClHanaAgent();
  CZuError HanaPreRestoreValidate(EvRstTask* task);
  CZuError GetHanaServerTopology(int32_t instanceId, JobManager::SapHanaBkp& topology);
  CZuError GetShortClientFromHanaHost(int32_t instanceId, const std::string& hostName,
                                      std::string& clientName);
  CZuError StopDatabaseServer(EvRstTask* task, bool doNotUseCopyPrecedence);
  CZuError RecoverDatabaseServer(EvRstTask* task);
};

class SAPHANAInstance {
 public:
  explicit SAPHANAInstance(uint64_t instanceId);
  virtual ~SAPHANAInstance();
  // 0 when the answer was given; the flag is left as passed otherwise.
  int isHanaScaleOut(bool& scaleOut);
  // 0 when the stored topology text was delivered.
  int getHanaTopology(std::string& text);

 private:
  uint64_t m_instanceId;
};

class VelaBackup {
 public:
  // The job id of the snapshot backup behind a HANA internal backup id; 0 or less when none.
  static int getHanaSnapBackupJobId(const std::string& internalBackupId, int& jobId);
};

#pragma GCC visibility pop
