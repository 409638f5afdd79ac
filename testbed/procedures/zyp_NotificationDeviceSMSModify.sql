-- Changes whether an SMS notification device is active, and its number; a device of another type
-- is not found (Type 5 only).
-- A parameter left at its default (text '', number -1, the all-zero id, date 0: values the
-- directory layer never sends, it sends NULL instead) leaves its column alone; NULL clears it.
-- Errors: 50004 no SMS notification device.
CREATE PROCEDURE dbo.zyp_NotificationDeviceSMSModify
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @Active bit = NULL,
  @PhoneNumber nvarchar(40) = N'',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @NoId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}'
  IF NOT EXISTS (SELECT 1 FROM tbl_NotificationDevice WHERE ObjectId = @ObjectId AND Type = 5)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  UPDATE tbl_NotificationDevice SET
    Active = ISNULL(@Active, Active),
    PhoneNumber = CASE WHEN @PhoneNumber = N'' THEN PhoneNumber ELSE @PhoneNumber END
    WHERE ObjectId = @ObjectId
  RETURN 0
END
