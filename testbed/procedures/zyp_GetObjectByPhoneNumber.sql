-- The object a number reaches for a subscriber, and its type: first the subscriber's own personal
-- contacts (102), then an extension (1 subscriber, 2 distribution list, 3 call handler, 9 location,
-- 22 contact), then a phone number of a user (1) or contact (22). None: the all-zero id and type -1.
-- Errors: 50001 no number.
CREATE PROCEDURE dbo.zyp_GetObjectByPhoneNumber
  @PhoneNumber nvarchar(40) = NULL,
  @UserObjectId uniqueidentifier = NULL,
  @ObjectId uniqueidentifier = NULL OUTPUT,
  @ObjectType smallint = NULL OUTPUT,
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @found uniqueidentifier
  IF @PhoneNumber IS NULL
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  SET @ObjectId = '{00000000-0000-0000-0000-000000000000}'
  SET @ObjectType = -1
  SELECT @found = MIN(c.ObjectId) FROM tbl_PersonalContactPhone p JOIN tbl_PersonalContact c ON c.ObjectId = p.PersonalContactObjectId
    WHERE c.UserObjectId = @UserObjectId AND (p.SearchablePhoneNumber = @PhoneNumber OR p.DialablePhoneNumber = @PhoneNumber)
  IF @found IS NOT NULL
  BEGIN
    SET @ObjectId = @found
    SET @ObjectType = 102
    RETURN 0
  END
  SELECT @found = MIN(ObjectId) FROM tbl_DtmfAccessId WHERE DtmfAccessId = @PhoneNumber
  IF @found IS NOT NULL
  BEGIN
    SELECT @ObjectId = ISNULL(Parent_SubscriberObjectId, ISNULL(Parent_DistributionListObjectId, ISNULL(Parent_HandlerObjectId,
                         ISNULL(Parent_LocationObjectId, Parent_ContactObjectId)))),
           @ObjectType = CASE WHEN Parent_SubscriberObjectId IS NOT NULL THEN 1
                              WHEN Parent_DistributionListObjectId IS NOT NULL THEN 2
                              WHEN Parent_HandlerObjectId IS NOT NULL THEN 3
                              WHEN Parent_LocationObjectId IS NOT NULL THEN 9
                              ELSE 22 END
      FROM tbl_DtmfAccessId WHERE ObjectId = @found
    RETURN 0
  END
  SELECT @found = MIN(ObjectId) FROM tbl_PhoneNumber WHERE SearchablePhoneNumber = @PhoneNumber OR DialablePhoneNumber = @PhoneNumber
  IF @found IS NOT NULL
    SELECT @ObjectId = ISNULL(Owner_UserObjectId, Owner_ContactObjectId),
           @ObjectType = CASE WHEN Owner_UserObjectId IS NOT NULL THEN 1 ELSE 22 END
      FROM tbl_PhoneNumber WHERE ObjectId = @found
  RETURN 0
END
