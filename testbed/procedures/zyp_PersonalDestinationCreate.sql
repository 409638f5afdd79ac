-- Creates a personal destination and gives its new id in @ObjectId.
-- A parameter left at its default (text '', number -1, the all-zero id, date 0: values the
-- directory layer never sends, it sends NULL instead) leaves its column alone; NULL clears it.
-- Errors: 50001 a required parameter is missing (@SubscriberObjectId, @Name, @PhoneNumber), 50004 no
-- subscriber, 50002 personal destination exists already.
CREATE PROCEDURE dbo.zyp_PersonalDestinationCreate
  @ObjectId uniqueidentifier = NULL OUTPUT,
  @CallPickupTimeout int = -1,
  @DetectTransferLoop bit = NULL,
  @Name nvarchar(64) = N'',
  @PhoneNumber nvarchar(40) = N'',
  @TransmitForcedAuthorizationCode bit = NULL,
  @SubscriberObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @NoId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}'
  IF (@SubscriberObjectId IS NULL OR @SubscriberObjectId = @NoId) OR (@Name IS NULL OR @Name = N'') OR (@PhoneNumber IS NULL OR @PhoneNumber = N'')
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_User WHERE ObjectId = @SubscriberObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  IF @ObjectId IS NULL OR @ObjectId = @NoId
    SET @ObjectId = NEWID()
  IF EXISTS (SELECT 1 FROM tbl_PersonalDestination WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50002, 16, 1)
    RETURN 1
  END
  INSERT INTO tbl_PersonalDestination (ObjectId, CallPickupTimeout, DetectTransferLoop, Name, PhoneNumber, TransmitForcedAuthorizationCode, SubscriberObjectId)
    VALUES (@ObjectId, NULLIF(@CallPickupTimeout, -1), ISNULL(@DetectTransferLoop, 0), NULLIF(@Name, N''), NULLIF(@PhoneNumber, N''), ISNULL(@TransmitForcedAuthorizationCode, 0), NULLIF(@SubscriberObjectId, @NoId))
  RETURN 0
END
