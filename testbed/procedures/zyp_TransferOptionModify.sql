-- Changes the action and extension of a transfer option, named by its call handler and type. A
-- parameter left out keeps its column (its default is a value no row holds); one sent as NULL
-- clears it. Without its handler or type: native error 50003; no such transfer option: 50004.
CREATE PROCEDURE dbo.zyp_TransferOptionModify
  @CallHandlerObjectId uniqueidentifier = NULL,
  @TransferOptionType nvarchar(64) = NULL,
  @Action smallint = -32768,
  @Extension nvarchar(40) = N'<unchanged>',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF @CallHandlerObjectId IS NULL OR @TransferOptionType IS NULL
    THROW 50003, 'The transfer option to change needs its @CallHandlerObjectId and @TransferOptionType.', 1;
  UPDATE tbl_TransferOption SET
    Action = CASE WHEN @Action = -32768 THEN Action ELSE @Action END,
    Extension = CASE WHEN @Extension = N'<unchanged>' THEN Extension ELSE @Extension END
    WHERE CallHandlerObjectId = @CallHandlerObjectId AND TransferOptionType = @TransferOptionType
  IF @@ROWCOUNT = 0
    THROW 50004, 'The call handler has no transfer option of this @TransferOptionType.', 1;
  RETURN 0
END
