// The libraries records from the first-generation messages; a null
// message gives the empty record.
#pragma once

#include "platform/facade/libraries.h"

namespace zolvane::platform::libraries {
class Entitlement;
class NpmPackage;
class NpmPackageVersion;
class MalwareBlockListEntry;
class AWSMarketplaceSubscription;
}  // namespace zolvane::platform::libraries

namespace zolva::platform::facade {

Entitlement entitlementFromV1(const libv1::Entitlement* m);
NpmPackage npmPackageFromV1(const libv1::NpmPackage* m);
NpmPackageVersion npmPackageVersionFromV1(const libv1::NpmPackageVersion* m);
MalwareBlockListEntry malwareEntryFromV1(const libv1::MalwareBlockListEntry* m);
AWSMarketplaceSubscription awsSubFromV1(const libv1::AWSMarketplaceSubscription* m);

}  // namespace zolva::platform::facade
