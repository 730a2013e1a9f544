// Records exchanged by address between the e-mail bridge and the ActiveSync engine. Both sides
// include this one header, so the bridge's accessors and the engine stand-in agree on every
// offset. Text and handle fields are pointers, long fields 32-bit unsigned and int fields 32-bit
// signed: built for the phone's 32-bit target each record has the phone's size and offsets (a
// compile-only test pins them), and on this 64-bit host the same fields keep their order with
// natural alignment.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Certificate texts a resolve-recipients certificate record can hold.
#define EAS_RR_MAX_CERTIFICATES 9999

// Item kinds the bridge appends to a request list.
enum {
    EAS_ITEM_FETCH = 1,
    EAS_ITEM_SEARCH = 3,
    EAS_ITEM_MOVE = 4,
    EAS_ITEM_RESOLVE_RECIPIENTS = 5,
    EAS_ITEM_VALIDATE_CERT = 6,
    EAS_ITEM_REMOVE_IRM = 7,
};

// One item of a request list; its contents are the engine's.
typedef struct EasItem EasItem;

// The request list of item operations: four words, zeroed at creation, filled by the engine's
// item operations. The bridge only ever clears the first word.
typedef struct EASRequestData {
    EasItem *head;
    EasItem *tail;
    int32_t count;
    int32_t reserved;
} EASRequestData;

typedef struct stEASRequestOOFData_t {
    int32_t bActivateOOF;
    int32_t enBodyTypeForRetrievingServerOOF;
    char *pcStartTime;
    uint32_t ulStartTimeLen;
    char *pcEndTime;
    uint32_t ulEndTimeLen;
    char *pcReplyMsgToInternal;
    uint32_t ulReplyMsgToInternalLen;
    int32_t bToInternalEnabled;
    int32_t enToInternalBodyType;
    char *pcReplyMsgToExternalKnown;
    uint32_t ulReplyMsgToExternalKnownLen;
    int32_t bToExternalKnownEnabled;
    int32_t enToExternalKnownBodyType;
    char *pcReplyMsgToExternalUnknown;
    uint32_t ulReplyMsgToExternalUnknownLen;
    int32_t bToExternalUnknownEnabled;
    int32_t enToExternalUnknownBodyType;
} stEASRequestOOFData_t;

typedef struct stEASRequestData_t {
    char *pcServerId;
    uint32_t ulServerIdLen;
    char *pcOriMsgServerId;
    uint32_t ulOriMsgServerIdLen;
    char *pcOriMsgCollectionId;
    uint32_t ulOriMsgCollectionIdLen;
    char *pcOriMsgLongId;
    uint32_t ulOriMsgLongIdLen;
    int32_t enUserMeetingResp;
    char *pcSearchStr;
    uint32_t ulSearchStrLen;
    char *pcFilePath;
    uint32_t ulFilePathLen;
    char *pcFileName;
    uint32_t ulFileNameLen;
    char *pcParentId;
    uint32_t ulParentIdLen;
    char *pcDisplayName;
    uint32_t ulDisplayNameLen;
    char *pcFolderType;
    uint32_t ulFolderTypeLen;
    stEASRequestOOFData_t *pstEASOOFData;
    char *pcRecoveryPW;
    uint32_t ulRecoveryPWLength;
    int32_t nUIReqID;
    uint32_t uiAccountID;
    uint32_t ulItemOpAttchmntSize;
    void *pvCmd;
    int32_t nCancelReqID;
    char *uiIrmTemplateID;
    uint32_t uiIrmTemplateIDLen;  // byte length of uiIrmTemplateID, set with it
    uint32_t bIrmTemplateFlag;    // rights-management template flag, 0 or 1
    uint32_t reserved;
} stEASRequestData_t;

// One out-of-office message; the three message records share this layout and differ only in the
// name of the body-type field.
typedef struct stOofMsgToInternal_t {
    int32_t bEnabled;
    char *pcReplyMessage;
    int32_t enInternalMsgBodyType;
} stOofMsgToInternal_t;

typedef struct stOofMsgToExternalKnown_t {
    int32_t bEnabled;
    char *pcReplyMessage;
    int32_t enExternalKnownMsgBodyType;
} stOofMsgToExternalKnown_t;

typedef struct stOofMsgToExternalUnknown_t {
    int32_t bEnabled;
    char *pcReplyMessage;
    int32_t enExternalUnknownMsgBodyType;
} stOofMsgToExternalUnknown_t;

typedef struct stOof_t {
    int32_t enCmdType;
    int32_t enBodyType;
    int32_t enOofState;
    char *pcStartTime;
    char *pcEndTime;
    stOofMsgToInternal_t *pstOofMsgToInternal;
    stOofMsgToExternalKnown_t *pstOofMsgToExternalKnown;
    stOofMsgToExternalUnknown_t *pstOofMsgToExternalUnknown;
} stOof_t;

typedef struct stEASResponseData_t {
    int32_t enEASReqCode;
    int32_t enEASOperation;
    int32_t bIsSuccessful;
    int32_t bIsFinished;
    char *pcAttachFileName;
    uint32_t ulMsgID;
    uint32_t ulAccountIndex;
    uint32_t ulAttachmentId;
    uint32_t ulCurReceivedAttachSize;
    uint32_t ulFolderID;
    int32_t nUIReqID;
    void *pvEASCommonData;
    int32_t nMaxPingFolders;
} stEASResponseData_t;

// The record the to-address and message-body getters read: its second and third words are the
// two texts (the first word is the engine's).
typedef struct EasResponseTexts {
    int32_t word0;
    char *pcToAddress;
    char *pcSmsBody;
} EasResponseTexts;

typedef struct stEASSettingData_t {
    uint32_t reserved0[4];
    int32_t bAutoSyncSms;
    uint32_t reserved20[2];
    int32_t bAutoSyncContacts;
    int32_t bAutoSyncCalendar;
    uint32_t reserved36[2];
    int32_t bAutoPush;
    int32_t eAutoRetreiveInterval;
    int32_t nEmailFilterType;
    int32_t nCalFilterType;
    int32_t nEmailMIMETruncation;
    int32_t nMaxEmailBodyTruncationSize;
    int32_t nMaxEmailHTMLBodyTruncationSize;
    int32_t bAllowHTMLEmail;
    int32_t bSaveInSent;
    int32_t bDeletesAsMoves;
    int32_t bAttachEnabled;
    int32_t nMaxAttachSize;
    int32_t bAutoSyncEmail;
    int32_t bAutoSyncTask;
    uint32_t reserved100;
    int32_t bConversationMode;
    uint32_t reserved108;
} stEASSettingData_t;

typedef struct stEASSearchElements_t {
    char *pcDisplayName;
    char *pcPhone;
    char *pcOffice;
    char *pcTitle;
    char *pcCompany;
    char *pcAlias;
    char *pcFirstName;
    char *pcLastName;
    char *pcHomePhone;
    char *pcMobilePhone;
    char *pcEmailAddress;
    char *pcGALPicture;
} stEASSearchElements_t;

typedef struct stEASSearchDocumentElements_t {
    char *pcLinkId;
    char *pcDisplayName;
    int32_t bIsFolder;
    char *pcCreationDate;
    char *pcLastModifiedDate;
    int32_t bIsHidden;
    int32_t nContentLength;
    char *pcContentType;
} stEASSearchDocumentElements_t;

typedef struct stSearchItem_t {
    int32_t nClassType;
    int32_t nRangeStart;
    int32_t nRangeEnd;
    int32_t nTotal;
} stSearchItem_t;

typedef struct stEASPolicyData_t {
    int32_t enSecurityPolicy;
    int32_t enAEFrequencyType;
    int32_t nAEFrequencyValue;
    int32_t nMinimumPasswordLength;
    int32_t enPasswordComplexity;
    int32_t nDeviceWipeThreshold;
    int32_t nCodewordFrequency;
    int32_t enDevicePasswordEnabled;
    int32_t bAlphanumericDevicePasswordRequired;
    int32_t bPasswordRecoveryEnabled;
    int32_t bDeviceEncryptionEnabled;
    int32_t bAttachmentsEnabled;
    int32_t nMinDevicePasswordLength;
    int32_t nMaxInactivityTimeDeviceLock;
    int32_t nMaxDevicePasswordFailedAttempts;
    int32_t nMaxAttachmentSize;
    int32_t bAllowSimpleDevicePassword;
    int32_t nDevicePasswordExpiration;
    int32_t nDevicePasswordHistory;
    int32_t bAllowStorageCard;
    int32_t bAllowCamera;
    int32_t bRequireDeviceEncryption;
    int32_t bAllowUnsignedApplications;
    int32_t bAllowUnsignedInstallationPackages;
    int32_t nMinDevicePasswordComplexCharacters;
    int32_t bAllowWiFi;
    int32_t bAllowTextMessaging;
    int32_t bAllowPOPIMAPEmail;
    int32_t nAllowBluetooth;
    int32_t bAllowIrDA;
    int32_t bRequireManualSyncWhenRoaming;
    int32_t bAllowDesktopSync;
    int32_t nMaxCalendarAgeFilter;
    int32_t bAllowHTMLEmail;
    int32_t nMaxEmailAgeFilter;
    int32_t nMaxEmailBodyTruncationSize;
    int32_t nMaxEmailHTMLBodyTruncationSize;
    int32_t bRequireSignedSMIMEMessages;
    int32_t bRequireEncryptedSMIMEMessages;
    int32_t nRequireSignedSMIMEAlgorithm;
    int32_t nRequireEncryptionSMIMEAlgorithm;
    int32_t nAllowSMIMEEncryptionAlgorithmNegotiation;
    int32_t bAllowSMIMESoftCerts;
    int32_t bAllowBrowser;
    int32_t bAllowConsumerEmail;
    int32_t bAllowRemoteDesktop;
    int32_t bAllowInternetSharing;
    int32_t bUnapprovedInROMApplicationList;
    int32_t bApprovedApplicationList;
    uint32_t reserved196;
    int32_t enVersion;
} stEASPolicyData_t;

// Resolve-recipients result, made and owned by the engine. Counts come from the engine and are
// not trusted by the bridge (negative counts read as 0).
typedef struct stEASRRPicture_t {
    int32_t status;
    char *pcData;
} stEASRRPicture_t;

typedef struct stEASRRAvailability_t {
    int32_t status;
    char *pcMergedFreeBusy;
} stEASRRAvailability_t;

typedef struct stEASRRCertificate_t {
    int32_t status;
    int32_t certCount;
    int32_t recipientCount;
    char *certs[EAS_RR_MAX_CERTIFICATES];
    char *pcMiniCert;
} stEASRRCertificate_t;

typedef struct stEASRRRecipient_t {
    int32_t type;
    char *pcDisplayName;
    char *pcEmailAddress;
    stEASRRAvailability_t *availability;
    stEASRRCertificate_t *certificate;
    int32_t pictureCount;
    stEASRRPicture_t *pictures[];
} stEASRRRecipient_t;

typedef struct stEASRRResolve_t {
    char *pcTo;
    int32_t status;
    int32_t recipientCount;
    stEASRRRecipient_t *recipients[];
} stEASRRResolve_t;

typedef struct stEASRRResult_t {
    int32_t reserved;
    int32_t count;
    stEASRRResolve_t *results[];
} stEASRRResult_t;

// Certificate-validation response, made by the engine and released by ValidateCert_FreeRespData.
typedef struct stEASValidateCertResp_t {
    int32_t validationStatus;
    int32_t count;
    int32_t statuses[];
} stEASValidateCertResp_t;

#ifdef __cplusplus
}
#endif
