-- Deletes a personal destination and the rows that hang on it.
-- Errors: 50004 no personal destination.
CREATE PROCEDURE dbo.zyp_PersonalDestinationDelete
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF NOT EXISTS (SELECT 1 FROM tbl_PersonalDestination WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  BEGIN TRAN
  UPDATE tbl_PersonalRule SET DestPersonalDestinationObjectId = NULL WHERE DestPersonalDestinationObjectId = @ObjectId
  DELETE FROM tbl_PersonalDestinationGroupItem WHERE DestPersonalDestinationObjectId = @ObjectId
  DELETE FROM tbl_PersonalDestination WHERE ObjectId = @ObjectId
  COMMIT TRAN
  RETURN 0
END
