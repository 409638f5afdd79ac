-- Allocates the name of a new recording in the stream-files folder: a new GUID's 36-character text
-- with ".wav", in "@FileName". Names are not recorded: a GUID does not repeat.
CREATE PROCEDURE dbo.zyp_AllocateVoiceFile
  @FileName nvarchar(64) = NULL OUTPUT
AS
BEGIN
  SET NOCOUNT ON
  SET @FileName = CAST(CAST(NEWID() AS uniqueidentifier) AS nvarchar(64)) + N'.wav'
  RETURN 0
END
