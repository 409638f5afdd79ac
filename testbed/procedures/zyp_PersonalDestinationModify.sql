-- Changes the columns of a personal destination whose parameters were given.
-- A parameter left at its default (text '', number -1, the all-zero id, date 0: values the
-- directory layer never sends, it sends NULL instead) leaves its column alone; NULL clears it.
-- Errors: 50004 no personal destination.
CREATE PROCEDURE dbo.zyp_PersonalDestinationModify
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @CallPickupTimeout int = -1,
  @DetectTransferLoop bit = NULL,
  @Name nvarchar(64) = N'',
  @PhoneNumber nvarchar(40) = N'',
  @TransmitForcedAuthorizationCode bit = NULL,
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @NoId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}'
  IF NOT EXISTS (SELECT 1 FROM tbl_PersonalDestination WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  UPDATE tbl_PersonalDestination SET
    CallPickupTimeout = CASE WHEN @CallPickupTimeout = -1 THEN CallPickupTimeout ELSE @CallPickupTimeout END,
    DetectTransferLoop = ISNULL(@DetectTransferLoop, DetectTransferLoop),
    Name = CASE WHEN @Name = N'' THEN Name ELSE @Name END,
    PhoneNumber = CASE WHEN @PhoneNumber = N'' THEN PhoneNumber ELSE @PhoneNumber END,
    TransmitForcedAuthorizationCode = ISNULL(@TransmitForcedAuthorizationCode, TransmitForcedAuthorizationCode)
    WHERE ObjectId = @ObjectId
  RETURN 0
END
