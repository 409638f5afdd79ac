-- A message store database (OrvaneMbxDb<N>): mailboxes, their folders, messages, embedded messages,
-- body parts, store parameters and the store's own state. Declared types are the server's, so the
-- provider gives each column its VARIANT type: ids uniqueidentifier, flags smallint, times datetime.
-- The views refuse to be read (native 51002) while the store is not mounted. The store's schema comes
-- in two versions, as the directory's vw_localvms names them: up to 1.2.87 vw_Message has no
-- SenderDisplayName; from 1.2.88 on the section "Schema 1.2.88 and later" replaces it with one that has.
CREATE TABLE tbl_Store (
  Mounted smallint NOT NULL,
  WarningLimit int,
  SendLimit int,
  ReceiveLimit int
);
CREATE TABLE tbl_Mailbox (
  MailboxObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  Description nvarchar(256),
  Mounted smallint,
  Notify smallint,
  NotificationType smallint,
  ByteSize int,
  Warning int,
  Send int,
  Receive int
);
CREATE TABLE tbl_Folder (
  FolderObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  MailboxObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  Name nvarchar(64) COLLATE NOCASE,
  UnseenNDRCnt int,
  UnseenUrgVoiceCnt int,
  UnseenVoiceCnt int
);
CREATE TABLE tbl_Message (
  MessageObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  FolderObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  MailboxObjectId uniqueidentifier COLLATE NOCASE,
  Uid int NOT NULL,
  ByteSize int,
  Subject nvarchar(256),
  Sender nvarchar(256),
  Priority smallint,
  Sensitivity smallint,
  CallerAni nvarchar(64),
  Type smallint,
  ArrivalTime datetime,
  CreationTime datetime,
  ModificationTime datetime,
  ReadReceiptRequested smallint,
  DeliveryReceiptRequested smallint,
  Recent smallint,
  Seen smallint,
  Saved smallint,
  Deleted smallint,
  Answered smallint,
  HandlerId uniqueidentifier COLLATE NOCASE,
  Secure smallint,
  SenderDisplayName nvarchar(64)
);
CREATE TABLE tbl_EmbeddedMessage (
  MessageObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  Position nvarchar(64) COLLATE NOCASE NOT NULL,
  ByteSize int,
  Subject nvarchar(256),
  Sender nvarchar(256),
  Priority smallint,
  Sensitivity smallint,
  CallerAni nvarchar(64),
  Type smallint,
  ArrivalTime datetime,
  CreationTime datetime,
  ReadReceiptRequested smallint,
  Secure smallint
);
CREATE TABLE tbl_BodyPart (
  MessageObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  SequenceNumber int NOT NULL,
  Position nvarchar(64) COLLATE NOCASE,
  HEADER ntext,
  FileName nvarchar(260),
  MIMEBOUNDARY nvarchar(128),
  Type nvarchar(128),
  Encoding nvarchar(8),
  REPORTDATA ntext,
  ByteSize int
);
CREATE TABLE tbl_Parameter (
  Name nvarchar(64) COLLATE NOCASE NOT NULL,
  Value nvarchar(260)
);

CREATE VIEW vw_Mailbox AS SELECT MailboxObjectId, Description, Mounted, Notify, NotificationType, ByteSize, Warning, Send, Receive
FROM tbl_Mailbox WHERE (SELECT CASE WHEN Mounted = 0 THEN zy_raise(51002, 'The mailbox store is not mounted.') ELSE 1 END FROM tbl_Store);
CREATE VIEW vw_Folder AS SELECT FolderObjectId, MailboxObjectId, Name, UnseenNDRCnt, UnseenUrgVoiceCnt, UnseenVoiceCnt
FROM tbl_Folder WHERE (SELECT CASE WHEN Mounted = 0 THEN zy_raise(51002, 'The mailbox store is not mounted.') ELSE 1 END FROM tbl_Store);
CREATE VIEW vw_Message AS SELECT MessageObjectId, FolderObjectId, MailboxObjectId, Uid, ByteSize, Subject, Sender, Priority, Sensitivity,
  CallerAni, Type, ArrivalTime, CreationTime, ModificationTime, ReadReceiptRequested, DeliveryReceiptRequested, Recent,
  Seen, Saved, Deleted, Answered, HandlerId, Secure
FROM tbl_Message WHERE (SELECT CASE WHEN Mounted = 0 THEN zy_raise(51002, 'The mailbox store is not mounted.') ELSE 1 END FROM tbl_Store);
CREATE VIEW vw_EmbeddedMessage AS SELECT MessageObjectId, Position, ByteSize, Subject, Sender, Priority, Sensitivity,
  CallerAni, Type, ArrivalTime, CreationTime, ReadReceiptRequested, Secure
FROM tbl_EmbeddedMessage WHERE (SELECT CASE WHEN Mounted = 0 THEN zy_raise(51002, 'The mailbox store is not mounted.') ELSE 1 END FROM tbl_Store);
CREATE VIEW vw_BodyPart AS SELECT MessageObjectId, SequenceNumber, Position, HEADER, FileName, MIMEBOUNDARY, Type, Encoding,
  REPORTDATA, ByteSize
FROM tbl_BodyPart WHERE (SELECT CASE WHEN Mounted = 0 THEN zy_raise(51002, 'The mailbox store is not mounted.') ELSE 1 END FROM tbl_Store);
CREATE VIEW vw_Parameter AS SELECT Name, Value FROM tbl_Parameter;

CREATE TABLE zy_procedures (name TEXT PRIMARY KEY COLLATE NOCASE, definition TEXT NOT NULL);
-- Schema 1.2.88 and later:
DROP VIEW vw_Message;
CREATE VIEW vw_Message AS SELECT MessageObjectId, FolderObjectId, MailboxObjectId, Uid, ByteSize, Subject, Sender,
  SenderDisplayName, Priority, Sensitivity, CallerAni, Type, ArrivalTime, CreationTime, ModificationTime,
  ReadReceiptRequested, DeliveryReceiptRequested, Recent, Seen, Saved, Deleted, Answered, HandlerId, Secure
FROM tbl_Message WHERE (SELECT CASE WHEN Mounted = 0 THEN zy_raise(51002, 'The mailbox store is not mounted.') ELSE 1 END FROM tbl_Store);
-- Keys and indexes:
CREATE UNIQUE INDEX pk_Folder ON tbl_Folder (FolderObjectId);
CREATE INDEX ix_Folder_Mailbox ON tbl_Folder (MailboxObjectId, Name);
CREATE INDEX ix_Mailbox ON tbl_Mailbox (MailboxObjectId);
CREATE UNIQUE INDEX pk_Message ON tbl_Message (MessageObjectId);
CREATE INDEX ix_Message_Mailbox ON tbl_Message (MailboxObjectId);
CREATE INDEX ix_Message_Folder ON tbl_Message (FolderObjectId, Deleted, Uid);
CREATE INDEX ix_EmbeddedMessage ON tbl_EmbeddedMessage (MessageObjectId, Position);
CREATE INDEX ix_BodyPart ON tbl_BodyPart (MessageObjectId, SequenceNumber);
