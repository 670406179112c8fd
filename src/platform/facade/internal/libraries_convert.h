// The libraries records from the first-generation messages; a null
// message gives the empty record.
#pragma once

#include "platform/facade/libraries.h"
#include "zolvane/platform/libraries/v1/aws_marketplace_subscriptions.libraries.platform.pb.h"
#include "zolvane/platform/libraries/v1/entitlements.libraries.platform.pb.h"
#include "zolvane/platform/libraries/v1/malware.libraries.platform.pb.h"
#include "zolvane/platform/libraries/v1/npm_packages.libraries.platform.pb.h"

namespace zolva::platform::facade {

Entitlement entitlementFromV1(const libv1::Entitlement* m);
NpmPackage npmPackageFromV1(const libv1::NpmPackage* m);
NpmPackageVersion npmPackageVersionFromV1(const libv1::NpmPackageVersion* m);
MalwareBlockListEntry malwareEntryFromV1(const libv1::MalwareBlockListEntry* m);
AWSMarketplaceSubscription awsSubFromV1(const libv1::AWSMarketplaceSubscription* m);

}  // namespace zolva::platform::facade
