// The relationship parts both API generations share field for field (claim
// match and AWS identity), read into the facade's record by one template.
// Included by the identity sources only.
#pragma once

#include "platform/facade/identities.h"

namespace zolva::platform::facade {

// In each pair only the member the message's oneof holds is read.
template <class M>
ClaimMatch claimMatchFrom(const M& m) {
  ClaimMatch c;
  if (m.iss_case() == M::kIssuer) c.Issuer = m.issuer();
  if (m.iss_case() == M::kIssuerPattern) c.IssuerPattern = m.issuer_pattern();
  if (m.sub_case() == M::kSubject) c.Subject = m.subject();
  if (m.sub_case() == M::kSubjectPattern) c.SubjectPattern = m.subject_pattern();
  if (m.aud_case() == M::kAudience) c.Audience = m.audience();
  if (m.aud_case() == M::kAudiencePattern) c.AudiencePattern = m.audience_pattern();
  c.Claims.insert(m.claims().begin(), m.claims().end());
  c.ClaimPatterns.insert(m.claim_patterns().begin(), m.claim_patterns().end());
  return c;
}

template <class M>
AWSIdentity awsFrom(const M& m) {
  AWSIdentity a;
  a.AwsAccount = m.aws_account();
  if (m.aws_arn_case() == M::kArn) a.Arn = m.arn();
  if (m.aws_arn_case() == M::kArnPattern) a.ArnPattern = m.arn_pattern();
  if (m.aws_user_id_case() == M::kUserId) a.UserID = m.user_id();
  if (m.aws_user_id_case() == M::kUserIdPattern) a.UserIDPattern = m.user_id_pattern();
  return a;
}

}  // namespace zolva::platform::facade
