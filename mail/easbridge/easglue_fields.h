// The field table of the engine records that Java reads and fills: one entry per field, from
// which easglue_accessors.cc generates the get and set natives and tests generate their cases.
//
// X(record, mangled record, field, kind, access):
//   mangled record  the record's name as its JNI symbol spells it (each '_' written "_1");
//   kind            Int (int32), Long (uint32, Java long, zero-extended), Handle (an address in
//                   a Java long), OwnedHandle (likewise, its setter also takes the value's owner
//                   object), Text (modified UTF-8 characters), Bytes (the bytes of "getBytes");
//   access          GetSet or Get.
// The special setters of stEASRequestData_t (ulItemOpAttchmntSize, pvCmd, uiIrmTemplateID) are
// written by hand beside the generated natives and are not in this table.
#pragma once

#include "platform/engines/eas/eas_records.h"

// clang-format off
#define EASGLUE_FIELDS(X) \
    X(stEASRequestOOFData_t, stEASRequestOOFData_1t, bActivateOOF, Int, GetSet) \
    X(stEASRequestOOFData_t, stEASRequestOOFData_1t, enBodyTypeForRetrievingServerOOF, Int, GetSet) \
    X(stEASRequestOOFData_t, stEASRequestOOFData_1t, pcStartTime, Text, GetSet) \
    X(stEASRequestOOFData_t, stEASRequestOOFData_1t, ulStartTimeLen, Long, GetSet) \
    X(stEASRequestOOFData_t, stEASRequestOOFData_1t, pcEndTime, Text, GetSet) \
    X(stEASRequestOOFData_t, stEASRequestOOFData_1t, ulEndTimeLen, Long, GetSet) \
    X(stEASRequestOOFData_t, stEASRequestOOFData_1t, pcReplyMsgToInternal, Text, GetSet) \
    X(stEASRequestOOFData_t, stEASRequestOOFData_1t, ulReplyMsgToInternalLen, Long, GetSet) \
    X(stEASRequestOOFData_t, stEASRequestOOFData_1t, bToInternalEnabled, Int, GetSet) \
    X(stEASRequestOOFData_t, stEASRequestOOFData_1t, enToInternalBodyType, Int, GetSet) \
    X(stEASRequestOOFData_t, stEASRequestOOFData_1t, pcReplyMsgToExternalKnown, Text, GetSet) \
    X(stEASRequestOOFData_t, stEASRequestOOFData_1t, ulReplyMsgToExternalKnownLen, Long, GetSet) \
    X(stEASRequestOOFData_t, stEASRequestOOFData_1t, bToExternalKnownEnabled, Int, GetSet) \
    X(stEASRequestOOFData_t, stEASRequestOOFData_1t, enToExternalKnownBodyType, Int, GetSet) \
    X(stEASRequestOOFData_t, stEASRequestOOFData_1t, pcReplyMsgToExternalUnknown, Text, GetSet) \
    X(stEASRequestOOFData_t, stEASRequestOOFData_1t, ulReplyMsgToExternalUnknownLen, Long, GetSet) \
    X(stEASRequestOOFData_t, stEASRequestOOFData_1t, bToExternalUnknownEnabled, Int, GetSet) \
    X(stEASRequestOOFData_t, stEASRequestOOFData_1t, enToExternalUnknownBodyType, Int, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, pcServerId, Text, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, ulServerIdLen, Long, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, pcOriMsgServerId, Text, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, ulOriMsgServerIdLen, Long, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, pcOriMsgCollectionId, Text, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, ulOriMsgCollectionIdLen, Long, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, pcOriMsgLongId, Text, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, ulOriMsgLongIdLen, Long, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, enUserMeetingResp, Int, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, pcSearchStr, Bytes, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, ulSearchStrLen, Long, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, pcFilePath, Text, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, ulFilePathLen, Long, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, pcFileName, Text, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, ulFileNameLen, Long, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, pcParentId, Text, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, ulParentIdLen, Long, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, pcDisplayName, Bytes, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, ulDisplayNameLen, Long, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, pcFolderType, Text, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, ulFolderTypeLen, Long, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, pstEASOOFData, OwnedHandle, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, pcRecoveryPW, Text, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, ulRecoveryPWLength, Long, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, nUIReqID, Int, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, uiAccountID, Long, GetSet) \
    X(stEASRequestData_t, stEASRequestData_1t, nCancelReqID, Int, GetSet) \
    X(stOofMsgToInternal_t, stOofMsgToInternal_1t, bEnabled, Int, Get) \
    X(stOofMsgToExternalKnown_t, stOofMsgToExternalKnown_1t, bEnabled, Int, Get) \
    X(stOofMsgToExternalUnknown_t, stOofMsgToExternalUnknown_1t, bEnabled, Int, Get) \
    X(stOofMsgToInternal_t, stOofMsgToInternal_1t, pcReplyMessage, Text, Get) \
    X(stOofMsgToExternalKnown_t, stOofMsgToExternalKnown_1t, pcReplyMessage, Text, Get) \
    X(stOofMsgToExternalUnknown_t, stOofMsgToExternalUnknown_1t, pcReplyMessage, Text, Get) \
    X(stOofMsgToInternal_t, stOofMsgToInternal_1t, enInternalMsgBodyType, Int, Get) \
    X(stOofMsgToExternalKnown_t, stOofMsgToExternalKnown_1t, enExternalKnownMsgBodyType, Int, Get) \
    X(stOofMsgToExternalUnknown_t, stOofMsgToExternalUnknown_1t, enExternalUnknownMsgBodyType, Int, Get) \
    X(stOof_t, stOof_1t, enCmdType, Int, Get) \
    X(stOof_t, stOof_1t, enBodyType, Int, Get) \
    X(stOof_t, stOof_1t, enOofState, Int, Get) \
    X(stOof_t, stOof_1t, pcStartTime, Text, Get) \
    X(stOof_t, stOof_1t, pcEndTime, Text, Get) \
    X(stOof_t, stOof_1t, pstOofMsgToInternal, OwnedHandle, Get) \
    X(stOof_t, stOof_1t, pstOofMsgToExternalKnown, OwnedHandle, Get) \
    X(stOof_t, stOof_1t, pstOofMsgToExternalUnknown, OwnedHandle, Get) \
    X(stEASResponseData_t, stEASResponseData_1t, enEASReqCode, Int, GetSet) \
    X(stEASResponseData_t, stEASResponseData_1t, enEASOperation, Int, GetSet) \
    X(stEASResponseData_t, stEASResponseData_1t, bIsSuccessful, Int, GetSet) \
    X(stEASResponseData_t, stEASResponseData_1t, bIsFinished, Int, GetSet) \
    X(stEASResponseData_t, stEASResponseData_1t, pcAttachFileName, Text, GetSet) \
    X(stEASResponseData_t, stEASResponseData_1t, ulMsgID, Long, GetSet) \
    X(stEASResponseData_t, stEASResponseData_1t, ulAccountIndex, Long, GetSet) \
    X(stEASResponseData_t, stEASResponseData_1t, ulAttachmentId, Long, GetSet) \
    X(stEASResponseData_t, stEASResponseData_1t, ulCurReceivedAttachSize, Long, GetSet) \
    X(stEASResponseData_t, stEASResponseData_1t, ulFolderID, Long, GetSet) \
    X(stEASResponseData_t, stEASResponseData_1t, nUIReqID, Int, GetSet) \
    X(stEASResponseData_t, stEASResponseData_1t, pvEASCommonData, Handle, GetSet) \
    X(stEASResponseData_t, stEASResponseData_1t, nMaxPingFolders, Int, GetSet) \
    X(stEASSettingData_t, stEASSettingData_1t, bAutoSyncSms, Int, GetSet) \
    X(stEASSettingData_t, stEASSettingData_1t, bAutoSyncContacts, Int, GetSet) \
    X(stEASSettingData_t, stEASSettingData_1t, bAutoSyncCalendar, Int, GetSet) \
    X(stEASSettingData_t, stEASSettingData_1t, bAutoPush, Int, GetSet) \
    X(stEASSettingData_t, stEASSettingData_1t, eAutoRetreiveInterval, Int, GetSet) \
    X(stEASSettingData_t, stEASSettingData_1t, nEmailFilterType, Int, GetSet) \
    X(stEASSettingData_t, stEASSettingData_1t, nCalFilterType, Int, GetSet) \
    X(stEASSettingData_t, stEASSettingData_1t, nEmailMIMETruncation, Int, GetSet) \
    X(stEASSettingData_t, stEASSettingData_1t, nMaxEmailBodyTruncationSize, Int, GetSet) \
    X(stEASSettingData_t, stEASSettingData_1t, nMaxEmailHTMLBodyTruncationSize, Int, GetSet) \
    X(stEASSettingData_t, stEASSettingData_1t, bAllowHTMLEmail, Int, GetSet) \
    X(stEASSettingData_t, stEASSettingData_1t, bSaveInSent, Int, GetSet) \
    X(stEASSettingData_t, stEASSettingData_1t, bDeletesAsMoves, Int, GetSet) \
    X(stEASSettingData_t, stEASSettingData_1t, bAttachEnabled, Int, GetSet) \
    X(stEASSettingData_t, stEASSettingData_1t, nMaxAttachSize, Int, GetSet) \
    X(stEASSettingData_t, stEASSettingData_1t, bAutoSyncEmail, Int, GetSet) \
    X(stEASSettingData_t, stEASSettingData_1t, bAutoSyncTask, Int, GetSet) \
    X(stEASSettingData_t, stEASSettingData_1t, bConversationMode, Int, GetSet) \
    X(stEASSearchElements_t, stEASSearchElements_1t, pcDisplayName, Text, Get) \
    X(stEASSearchElements_t, stEASSearchElements_1t, pcPhone, Text, Get) \
    X(stEASSearchElements_t, stEASSearchElements_1t, pcOffice, Text, Get) \
    X(stEASSearchElements_t, stEASSearchElements_1t, pcTitle, Text, Get) \
    X(stEASSearchElements_t, stEASSearchElements_1t, pcCompany, Text, Get) \
    X(stEASSearchElements_t, stEASSearchElements_1t, pcAlias, Text, Get) \
    X(stEASSearchElements_t, stEASSearchElements_1t, pcFirstName, Text, Get) \
    X(stEASSearchElements_t, stEASSearchElements_1t, pcLastName, Text, Get) \
    X(stEASSearchElements_t, stEASSearchElements_1t, pcHomePhone, Text, Get) \
    X(stEASSearchElements_t, stEASSearchElements_1t, pcMobilePhone, Text, Get) \
    X(stEASSearchElements_t, stEASSearchElements_1t, pcEmailAddress, Text, Get) \
    X(stEASSearchElements_t, stEASSearchElements_1t, pcGALPicture, Text, Get) \
    X(stEASSearchDocumentElements_t, stEASSearchDocumentElements_1t, pcLinkId, Text, Get) \
    X(stEASSearchDocumentElements_t, stEASSearchDocumentElements_1t, pcDisplayName, Text, Get) \
    X(stEASSearchDocumentElements_t, stEASSearchDocumentElements_1t, bIsFolder, Int, Get) \
    X(stEASSearchDocumentElements_t, stEASSearchDocumentElements_1t, pcCreationDate, Text, Get) \
    X(stEASSearchDocumentElements_t, stEASSearchDocumentElements_1t, pcLastModifiedDate, Text, Get) \
    X(stEASSearchDocumentElements_t, stEASSearchDocumentElements_1t, bIsHidden, Int, Get) \
    X(stEASSearchDocumentElements_t, stEASSearchDocumentElements_1t, nContentLength, Int, Get) \
    X(stEASSearchDocumentElements_t, stEASSearchDocumentElements_1t, pcContentType, Text, Get) \
    X(stSearchItem_t, stSearchItem_1t, nClassType, Int, Get) \
    X(stSearchItem_t, stSearchItem_1t, nRangeStart, Int, Get) \
    X(stSearchItem_t, stSearchItem_1t, nRangeEnd, Int, Get) \
    X(stSearchItem_t, stSearchItem_1t, nTotal, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, enSecurityPolicy, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, enAEFrequencyType, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nAEFrequencyValue, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nMinimumPasswordLength, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, enPasswordComplexity, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nDeviceWipeThreshold, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nCodewordFrequency, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, enDevicePasswordEnabled, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bAlphanumericDevicePasswordRequired, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bPasswordRecoveryEnabled, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bDeviceEncryptionEnabled, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bAttachmentsEnabled, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nMinDevicePasswordLength, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nMaxInactivityTimeDeviceLock, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nMaxDevicePasswordFailedAttempts, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nMaxAttachmentSize, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bAllowSimpleDevicePassword, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nDevicePasswordExpiration, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nDevicePasswordHistory, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bAllowStorageCard, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bAllowCamera, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bRequireDeviceEncryption, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bAllowUnsignedApplications, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bAllowUnsignedInstallationPackages, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nMinDevicePasswordComplexCharacters, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bAllowWiFi, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bAllowTextMessaging, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bAllowPOPIMAPEmail, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nAllowBluetooth, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bAllowIrDA, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bRequireManualSyncWhenRoaming, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bAllowDesktopSync, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nMaxCalendarAgeFilter, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bAllowHTMLEmail, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nMaxEmailAgeFilter, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nMaxEmailBodyTruncationSize, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nMaxEmailHTMLBodyTruncationSize, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bRequireSignedSMIMEMessages, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bRequireEncryptedSMIMEMessages, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nRequireSignedSMIMEAlgorithm, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nRequireEncryptionSMIMEAlgorithm, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, nAllowSMIMEEncryptionAlgorithmNegotiation, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bAllowSMIMESoftCerts, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bAllowBrowser, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bAllowConsumerEmail, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bAllowRemoteDesktop, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bAllowInternetSharing, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bUnapprovedInROMApplicationList, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, bApprovedApplicationList, Int, Get) \
    X(stEASPolicyData_t, stEASPolicyData_1t, enVersion, Int, Get)
// clang-format on
