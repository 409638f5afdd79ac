-- Changes what a greeting plays and when it expires; the greeting is named by its call handler and
-- type. A parameter left out keeps its column (its default is a value no row holds); one sent as
-- NULL clears it (a NULL @TimeExpires: the greeting never expires). Without its handler or type:
-- native error 50003; no such greeting: 50004.
CREATE PROCEDURE dbo.zyp_GreetingModify
  @CallHandlerObjectId uniqueidentifier = NULL,
  @GreetingType nvarchar(64) = NULL,
  @PlayWhat smallint = -32768,
  @TimeExpires datetime = '1753-01-01',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF @CallHandlerObjectId IS NULL OR @GreetingType IS NULL
    THROW 50003, 'The greeting to change needs its @CallHandlerObjectId and @GreetingType.', 1;
  UPDATE tbl_Greeting SET
    PlayWhat = CASE WHEN @PlayWhat = -32768 THEN PlayWhat ELSE @PlayWhat END,
    TimeExpires = CASE WHEN @TimeExpires = '1753-01-01' THEN TimeExpires ELSE @TimeExpires END
    WHERE CallHandlerObjectId = @CallHandlerObjectId AND GreetingType = @GreetingType
  IF @@ROWCOUNT = 0
    THROW 50004, 'The call handler has no greeting of this @GreetingType.', 1;
  RETURN 0
END
